# Build-time constants of the launcher. A publisher sets all three:
#   -DVENDREL_SERVICE_HOST=updates.example.com
#   -DVENDREL_SIGNING_KEY_FILE=/secure/release.pub   (64 hex characters and a line end)
#   -DVENDREL_EXTRA_CA_FILE=                         (empty: trust only the system's roots)
# Left unset, a development build trusts the development key pair and certificate authority
# (scripts/dev-credentials) and talks to the local update service on loopback.
set(VENDREL_SERVICE_HOST "" CACHE STRING "Update service host name, optionally with :port")
set(VENDREL_SIGNING_KEY_FILE "" CACHE FILEPATH "Release-signing public key (hex) file")
set(VENDREL_EXTRA_CA_FILE "" CACHE FILEPATH "Extra trusted CA certificate (PEM); empty in production")
set(VENDREL_PUBLISHER "Vendrel" CACHE STRING
    "Publisher named by the executable's version resource, the installers and packages")
set(VENDREL_APPSTREAM_ID "com.example.VendrelLauncher" CACHE STRING
    "The Debian package's AppStream component ID: the publisher's domain reversed, then the program")

# The one home of the development credentials, shared by every build of this tree under its
# build/ folder (both editions, the sanitizer builds): what the tests, benchmarks and the demo
# sign and serve with. A build configured elsewhere keeps its own and writes nothing into the
# source tree.
set(vendrel_tree_builds ${PROJECT_SOURCE_DIR}/build)
cmake_path(IS_PREFIX vendrel_tree_builds "${CMAKE_BINARY_DIR}" NORMALIZE vendrel_build_in_tree)
if(vendrel_build_in_tree)
  set(vendrel_default_credentials ${PROJECT_SOURCE_DIR}/build/dev-credentials)
else()
  set(vendrel_default_credentials ${CMAKE_BINARY_DIR}/dev-credentials)
endif()
set(VENDREL_DEV_CREDENTIALS ${vendrel_default_credentials} CACHE PATH
    "Development key pair and certificate authority (made by scripts/dev-credentials)")
execute_process(COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/dev-credentials ${VENDREL_DEV_CREDENTIALS}
                RESULT_VARIABLE dev_rc)
if(NOT dev_rc EQUAL 0)
  message(FATAL_ERROR "could not create development credentials in ${VENDREL_DEV_CREDENTIALS}")
endif()
if(VENDREL_SIGNING_KEY_FILE STREQUAL "")
  set(signing_key_file ${VENDREL_DEV_CREDENTIALS}/release.pub)
else()
  set(signing_key_file ${VENDREL_SIGNING_KEY_FILE})
endif()
if(VENDREL_SERVICE_HOST STREQUAL "")
  set(service_host "localhost:8443")
  if(VENDREL_EXTRA_CA_FILE STREQUAL "")
    set(extra_ca_file ${VENDREL_DEV_CREDENTIALS}/ca.pem)
  else()
    set(extra_ca_file ${VENDREL_EXTRA_CA_FILE})
  endif()
else()
  set(service_host ${VENDREL_SERVICE_HOST})
  set(extra_ca_file ${VENDREL_EXTRA_CA_FILE})
endif()
string(STRIP "${service_host}" service_host)

# The launcher refuses every release signed for a key it cannot decode, so a build with such a
# key is refused here, by the same rule.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
execute_process(COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/check_signing_key.py
                        ${signing_key_file}
                RESULT_VARIABLE key_rc ERROR_VARIABLE key_error)
if(NOT key_rc EQUAL 0)
  string(STRIP "${key_error}" key_error)
  message(FATAL_ERROR "VENDREL_SIGNING_KEY_FILE ${signing_key_file}: ${key_error}")
endif()

file(READ ${signing_key_file} signing_key_text)
set(extra_ca_text "")
if(NOT extra_ca_file STREQUAL "")
  file(READ ${extra_ca_file} extra_ca_text)
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${signing_key_file} ${extra_ca_file})

if(WIN32)
  set(platform_name "windows-x64")
  set(game_entry "Vendrel.exe")
  set(launcher_entry "VendrelLauncher.exe")
else()
  set(platform_name "linux-x64")
  set(game_entry "Vendrel")
  set(launcher_entry "VendrelLauncher")
endif()

set(VENDREL_GENERATED_INCLUDE ${CMAKE_BINARY_DIR}/generated)
configure_file(${PROJECT_SOURCE_DIR}/cmake/build_config.h.in
               ${VENDREL_GENERATED_INCLUDE}/build_config.h @ONLY)
