# Settings, command line, results store and reprint: Qt Test, no window needed. The results'
# tests link the results library and the settings, neither of which has Qt Widgets or Qt Gui;
# the rest the whole of app/.
function(vzp_store_test name)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    if(NOT ARG_LIBS)
        set(ARG_LIBS vzp_results vzp_settings)
    endif()
    add_executable(${name} ${name}.cpp SessionFixture.h StoreTestSupport.h)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} vzp_test_support Qt6::Test)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C"
                                            LABELS app)
endfunction()

vzp_store_test(tst_resultsstore)
add_executable(study_table_appender study_table_appender.cpp SessionFixture.h)
target_link_libraries(study_table_appender PRIVATE vzp_results vzp_test_support)
target_compile_definitions(tst_resultsstore
    PRIVATE VZP_APPEND_HELPER="$<TARGET_FILE:study_table_appender>")
add_dependencies(tst_resultsstore study_table_appender)
vzp_store_test(tst_durablefile)
vzp_store_test(tst_sessionlock)
vzp_store_test(tst_recovery)
vzp_store_test(tst_reprint)
vzp_store_test(tst_appsettings)
vzp_store_test(tst_commandline LIBS vzp_cli)
# The terminal commands, as the program runs them without a window: no Qt Widgets or Qt Gui.
add_executable(terminal_command_probe terminal_command_probe.cpp)
target_link_libraries(terminal_command_probe PRIVATE vzp_cli)
foreach(test IN ITEMS tst_commandline tst_reprint)
    target_compile_definitions(${test}
        PRIVATE VZP_TERMINAL_PROBE="$<TARGET_FILE:terminal_command_probe>")
    add_dependencies(${test} terminal_command_probe)
endforeach()
vzp_store_test(tst_regional LIBS vzp_app) # the window's clock
target_compile_definitions(tst_regional
    PRIVATE VZP_TERMINAL_PROBE="$<TARGET_FILE:terminal_command_probe>")
add_dependencies(tst_regional terminal_command_probe)
set_tests_properties(tst_regional PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=ru_RU.UTF-8;TZ=MSK-3")
vzp_store_test(tst_qttranslation LIBS vzp_app) # the standard buttons, translated
vzp_store_test(tst_instancelock LIBS vzp_app)

vzp_store_test(tst_resultsschema)
vzp_store_test(tst_csvdialect)
vzp_store_test(tst_safefilename)

# The codebook: datapackage.json against the files written, and docs/codebook.md against the
# schema it is made from.
add_executable(results_schema_tool results_schema_tool.cpp SessionFixture.h)
target_link_libraries(results_schema_tool PRIVATE vzp_results vzp_test_support)
add_test(NAME datapackage
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/datapackage_test.sh
                 $<TARGET_FILE:results_schema_tool> ${CMAKE_CURRENT_BINARY_DIR}/datapackage-work)
add_test(NAME codebook
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/codebook_is_current.sh
                 $<TARGET_FILE:results_schema_tool> ${PROJECT_SOURCE_DIR}/docs/codebook.md)
set_tests_properties(datapackage codebook PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8" LABELS app)

# The Excel export, checked with openpyxl against the CSV files.
if(TARGET PkgConfig::XLSXWRITER)
    add_test(NAME xlsx_export
             COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/xlsx_export_test.sh
                     $<TARGET_FILE:DELKVisualMemory> $<TARGET_FILE:results_schema_tool>
                     ${CMAKE_CURRENT_BINARY_DIR}/xlsx-work)
    set_tests_properties(xlsx_export PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8" LABELS app)
endif()

# A session killed at each of its syncs and renames, each kill followed by the next start.
if(NOT WIN32)
    add_library(kill_shim MODULE kill_shim.cpp)
    target_link_libraries(kill_shim PRIVATE ${CMAKE_DL_LIBS})
    add_executable(kill_point_session kill_point_session.cpp SessionFixture.h)
    target_link_libraries(kill_point_session PRIVATE vzp_results vzp_test_support)
    vzp_store_test(tst_killpoints)
    target_compile_definitions(tst_killpoints PRIVATE
        VZP_KILL_SHIM="$<TARGET_FILE:kill_shim>"
        VZP_KILL_POINT_SESSION="$<TARGET_FILE:kill_point_session>"
        VZP_VALIDATOR="${CMAKE_CURRENT_SOURCE_DIR}/validate_datapackage.py")
    add_dependencies(tst_killpoints kill_shim kill_point_session)
    set_tests_properties(tst_killpoints PROPERTIES TIMEOUT 600)
endif()

# The folder read by the readers a study uses: Frictionless' JavaScript reader (installed from
# the npm registry by its lock file), R, pandas, LibreOffice. Each skips when it is missing.
foreach(reader IN ITEMS js r pandas libreoffice)
    add_test(NAME readers_${reader}
             COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/standard_readers_test.sh ${reader}
                     $<TARGET_FILE:results_schema_tool> ${CMAKE_CURRENT_BINARY_DIR}/readers-${reader})
    set_tests_properties(readers_${reader} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8" LABELS app SKIP_RETURN_CODE 77
        TIMEOUT 300)
endforeach()
