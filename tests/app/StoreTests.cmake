# Settings, command line and the one-window lock; the results folder read by its tools.
vzp_store_test(tst_appsettings)
vzp_store_test(tst_commandline LIBS vzp_cli)
# The terminal commands, as the program runs them without a window: no Qt Widgets or Qt Gui.
add_executable(terminal_command_probe terminal_command_probe.cpp)
target_link_libraries(terminal_command_probe PRIVATE vzp_cli)
foreach(test IN ITEMS tst_commandline)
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


# The codebook: datapackage.json against the files written, and docs/codebook.md against the
# schema it is made from.
add_executable(results_schema_tool results_schema_tool.cpp)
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
