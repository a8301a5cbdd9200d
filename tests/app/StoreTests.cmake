# Settings, command line, results store and reprint: Qt Test, no window needed.
function(vzp_store_test name)
    add_executable(${name} ${name}.cpp SessionFixture.h)
    target_link_libraries(${name} PRIVATE vzp_app vzp_test_support Qt6::Test)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C"
                                            LABELS app)
endfunction()

vzp_store_test(tst_resultsstore)
add_executable(study_table_appender study_table_appender.cpp SessionFixture.h)
target_link_libraries(study_table_appender PRIVATE vzp_app vzp_test_support)
target_compile_definitions(tst_resultsstore
    PRIVATE VZP_APPEND_HELPER="$<TARGET_FILE:study_table_appender>")
add_dependencies(tst_resultsstore study_table_appender)
vzp_store_test(tst_reprint)
vzp_store_test(tst_appsettings)
vzp_store_test(tst_commandline)
add_executable(terminal_command_probe terminal_command_probe.cpp)
target_link_libraries(terminal_command_probe PRIVATE vzp_app)
target_compile_definitions(tst_commandline
    PRIVATE VZP_TERMINAL_PROBE="$<TARGET_FILE:terminal_command_probe>")
add_dependencies(tst_commandline terminal_command_probe)
vzp_store_test(tst_regional)
target_compile_definitions(tst_regional
    PRIVATE VZP_TERMINAL_PROBE="$<TARGET_FILE:terminal_command_probe>")
add_dependencies(tst_regional terminal_command_probe)
set_tests_properties(tst_regional PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=ru_RU.UTF-8;TZ=MSK-3")
