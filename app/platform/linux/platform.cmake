# Linux: X11 (and XWayland) desktop services and the Present presenter, the timing thread with
# rtkit, the signals that close the window.
target_sources(vzp_platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/DisplayServerX11.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PlatformWiring.cpp ${CMAKE_CURRENT_LIST_DIR}/PlatformWiring.h
    ${CMAKE_CURRENT_LIST_DIR}/RtkitBroker.cpp ${CMAKE_CURRENT_LIST_DIR}/RtkitBroker.h
    ${CMAKE_CURRENT_LIST_DIR}/SignalRestore.cpp ${CMAKE_CURRENT_LIST_DIR}/SignalRestore.h
    ${CMAKE_CURRENT_LIST_DIR}/TimingThreadLinux.cpp
    ${CMAKE_CURRENT_LIST_DIR}/X11DesktopServices.cpp ${CMAKE_CURRENT_LIST_DIR}/X11DesktopServices.h
    ${CMAKE_CURRENT_LIST_DIR}/X11PresentPresenter.cpp ${CMAKE_CURRENT_LIST_DIR}/X11PresentPresenter.h
)
target_include_directories(vzp_platform PUBLIC ${CMAKE_CURRENT_LIST_DIR})
find_package(X11 REQUIRED)
target_link_libraries(vzp_platform PRIVATE Qt6::Multimedia X11::X11 X11::xkbfile)
target_link_libraries(vzp_platform PUBLIC Qt6::DBus) # RtkitBroker.h holds a QDBusConnection
# Screens shown on the refresh, through the X server's Present extension.
find_package(PkgConfig REQUIRED)
pkg_check_modules(XCB_PRESENT REQUIRED IMPORTED_TARGET xcb xcb-present xcb-randr xcb-xfixes)
target_link_libraries(vzp_platform PUBLIC PkgConfig::XCB_PRESENT)
