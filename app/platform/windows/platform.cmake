target_sources(vzp_platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/TimingThreadWindows.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DwmRefreshSource.cpp ${CMAKE_CURRENT_LIST_DIR}/DwmRefreshSource.h
    ${CMAKE_CURRENT_LIST_DIR}/DisplayServerWindows.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PlatformWiring.cpp ${CMAKE_CURRENT_LIST_DIR}/PlatformWiring.h
    ${CMAKE_CURRENT_LIST_DIR}/SystemMenuForm.cpp ${CMAKE_CURRENT_LIST_DIR}/SystemMenuForm.h
    ${CMAKE_CURRENT_LIST_DIR}/WindowsDesktopServices.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WindowsDesktopServices.h
)
target_include_directories(vzp_platform PUBLIC ${CMAKE_CURRENT_LIST_DIR})
# The timer period and the multimedia class scheduler of the timing thread; the compositor's
# refresh grid; the desktop services' sounds, windows and compositor.
target_link_libraries(vzp_platform PRIVATE winmm avrt dwmapi user32 gdi32)
# The timed screens through a flip-model swap chain: Direct3D 11 is loaded when the presenter is
# made, so nothing more is linked.
target_sources(vzp_platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/DxgiFlipPresenter.cpp ${CMAKE_CURRENT_LIST_DIR}/DxgiFlipPresenter.h
)
