# Every third-party library comes from Debian: native -dev packages for the Linux edition and
# the mingw-w64 packages for the Windows edition. Header-only packages (RapidJSON, stb) are
# shared by both editions through a folder of links in the build tree, because the cross
# compiler must not see the native /usr/include as a whole.
set(VENDREL_SHARED_INCLUDE ${CMAKE_BINARY_DIR}/shared-include)
file(MAKE_DIRECTORY ${VENDREL_SHARED_INCLUDE})
foreach(dir rapidjson stb)
  if(EXISTS /usr/include/${dir} AND NOT EXISTS ${VENDREL_SHARED_INCLUDE}/${dir})
    file(CREATE_LINK /usr/include/${dir} ${VENDREL_SHARED_INCLUDE}/${dir} SYMBOLIC)
  endif()
endforeach()
add_library(vendrel_rapidjson INTERFACE)
target_include_directories(vendrel_rapidjson SYSTEM INTERFACE ${VENDREL_SHARED_INCLUDE})
# json/rapidjson.h configures RapidJSON for every user; without it, RapidJSON has no size type
# and does not compile, so no file can include it another way.
target_compile_definitions(vendrel_rapidjson INTERFACE RAPIDJSON_NO_SIZETYPEDEFINE)

find_package(Threads REQUIRED)

# libdeflate from Debian's source package in VENDREL_WINDOWS_SOURCES.
function(vendrel_deflate_from_source)
  file(GLOB deflate_root LIST_DIRECTORIES true ${VENDREL_WINDOWS_SOURCES}/libdeflate-[0-9]*)
  if(NOT deflate_root)
    message(FATAL_ERROR "libdeflate source not found in ${VENDREL_WINDOWS_SOURCES}; run scripts/test once, or source scripts/lib/windows-sources.sh and call vendrel_fetch_windows_sources")
  endif()
  file(GLOB deflate_sources ${deflate_root}/lib/*.c ${deflate_root}/lib/x86/*.c)
  add_library(vendrel_deflate STATIC ${deflate_sources})
  target_include_directories(vendrel_deflate SYSTEM PUBLIC ${deflate_root})
  target_compile_options(vendrel_deflate PRIVATE -O2 -w)
endfunction()

if(WIN32)
  find_library(GCRYPT_LIB NAMES libgcrypt.a gcrypt REQUIRED)
  find_library(GPGERROR_LIB NAMES libgpg-error.a gpg-error REQUIRED)
  find_path(GCRYPT_INCLUDE gcrypt.h REQUIRED)
  add_library(vendrel_gcrypt INTERFACE)
  target_include_directories(vendrel_gcrypt INTERFACE ${GCRYPT_INCLUDE})
  target_link_libraries(vendrel_gcrypt INTERFACE ${GCRYPT_LIB} ${GPGERROR_LIB} ws2_32)
  # Built from Debian's source packages (scripts/lib/windows-sources.sh fetches them).
  set(VENDREL_WINDOWS_SOURCES ${PROJECT_SOURCE_DIR}/build/windows-sources CACHE PATH
      "Unpacked Debian source packages for the Windows edition")
  vendrel_deflate_from_source()
  file(GLOB imgui_root LIST_DIRECTORIES true ${VENDREL_WINDOWS_SOURCES}/imgui-[0-9]*)
  add_library(vendrel_imgui STATIC
    ${imgui_root}/imgui.cpp ${imgui_root}/imgui_draw.cpp ${imgui_root}/imgui_tables.cpp
    ${imgui_root}/imgui_widgets.cpp ${imgui_root}/misc/cpp/imgui_stdlib.cpp
    ${imgui_root}/backends/imgui_impl_win32.cpp ${imgui_root}/backends/imgui_impl_opengl3.cpp)
  # The layout of Debian's libimgui-dev as well (<imgui/imgui.h>, <imgui/imgui_stdlib.h>,
  # <imgui/backends/...>), so the window code includes the toolkit the same way in both editions.
  set(imgui_layout ${CMAKE_BINARY_DIR}/imgui-include/imgui)
  file(MAKE_DIRECTORY ${imgui_layout})
  file(GLOB imgui_headers ${imgui_root}/*.h ${imgui_root}/misc/cpp/*.h)
  foreach(header ${imgui_headers} ${imgui_root}/backends)
    get_filename_component(header_name ${header} NAME)
    if(NOT EXISTS ${imgui_layout}/${header_name})
      file(CREATE_LINK ${header} ${imgui_layout}/${header_name} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(vendrel_imgui SYSTEM PUBLIC ${imgui_root} ${imgui_root}/misc/cpp
                             ${CMAKE_BINARY_DIR}/imgui-include)
  target_compile_options(vendrel_imgui PRIVATE -w)
  target_link_libraries(vendrel_imgui PUBLIC opengl32 gdi32 dwmapi imm32)
  # GoogleTest is built from the sources Debian's googletest package installs.
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  add_library(vendrel_gtest_main INTERFACE)
  target_link_libraries(vendrel_gtest_main INTERFACE gtest_main gmock)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(GCRYPT REQUIRED IMPORTED_TARGET libgcrypt)
  add_library(vendrel_gcrypt INTERFACE)
  target_link_libraries(vendrel_gcrypt INTERFACE PkgConfig::GCRYPT)
  pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
  if(VENDREL_FUZZ)
    # The decompressor compiled with the fuzz targets' instrumentation, from Debian's source
    # as the Windows edition builds it, so the fuzzer sees inside it.
    set(VENDREL_WINDOWS_SOURCES ${PROJECT_SOURCE_DIR}/build/windows-sources CACHE PATH
        "Unpacked Debian source packages for the Windows edition")
    vendrel_deflate_from_source()
  else()
    pkg_check_modules(DEFLATE REQUIRED IMPORTED_TARGET libdeflate)
    add_library(vendrel_deflate INTERFACE)
    target_link_libraries(vendrel_deflate INTERFACE PkgConfig::DEFLATE)
  endif()
  # Debian's libimgui.a carries the SDL2 and OpenGL 3 backends.
  pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
  pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
  # The session bus, for the task bar's progress.
  pkg_check_modules(DBUS REQUIRED IMPORTED_TARGET dbus-1)
  # AT-SPI2 through ATK and its bridge, for screen readers; XCB for where the window is.
  pkg_check_modules(ATK_BRIDGE REQUIRED IMPORTED_TARGET atk atk-bridge-2.0 xcb)
  find_package(OpenGL REQUIRED)
  add_library(vendrel_imgui INTERFACE)
  target_include_directories(vendrel_imgui SYSTEM INTERFACE /usr/include/imgui)
  target_link_libraries(vendrel_imgui INTERFACE PkgConfig::IMGUI PkgConfig::SDL2 OpenGL::GL ${CMAKE_DL_LIBS})
  find_package(GTest REQUIRED)
  add_library(vendrel_gtest_main INTERFACE)
  target_link_libraries(vendrel_gtest_main INTERFACE GTest::gtest_main GTest::gmock)
endif()
