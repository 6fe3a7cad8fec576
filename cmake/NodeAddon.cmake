# tarvo_js.node: the Node-API module, built against the installed Node.js headers and node-addon-api.
find_program(NODE_EXECUTABLE node REQUIRED)
execute_process(COMMAND ${NODE_EXECUTABLE} -p "require('path').resolve(process.execPath, '../../include/node')"
                OUTPUT_VARIABLE NODE_INCLUDE_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT EXISTS ${NODE_INCLUDE_DIR}/node_api.h)
  message(FATAL_ERROR "node_api.h not found in ${NODE_INCLUDE_DIR}")
endif()
set(NODE_ADDON_API_DIR ${CMAKE_SOURCE_DIR}/node_modules/node-addon-api)
# The installed version is its manifest's: headers without a readable manifest (an install cut
# short, a tree copied in part) are as missing, and npm ci puts both back.
set(NODE_ADDON_API_FOUND "")
if(EXISTS ${NODE_ADDON_API_DIR}/package.json)
  file(READ ${NODE_ADDON_API_DIR}/package.json TARVO_NAA_PACKAGE)
  string(JSON NODE_ADDON_API_FOUND ERROR_VARIABLE TARVO_NAA_ERROR GET "${TARVO_NAA_PACKAGE}" version)
endif()
if(NOT EXISTS ${NODE_ADDON_API_DIR}/napi.h OR NOT NODE_ADDON_API_FOUND)
  message(FATAL_ERROR "node-addon-api is missing: run scripts/run.sh deps (npm ci)")
endif()
if(NOT EXISTS ${CMAKE_SOURCE_DIR}/package-lock.json)
  message(FATAL_ERROR "package-lock.json is missing: restore it from the checkout, then run scripts/run.sh deps")
endif()
# The add-on is built and tested against the node-addon-api that package-lock.json pins (what
# its settings below mean, and what they guard against, is that version's): another version
# is refused, with the command that installs the pinned one.
file(READ ${CMAKE_SOURCE_DIR}/package-lock.json TARVO_LOCK)
string(JSON NODE_ADDON_API_PINNED ERROR_VARIABLE TARVO_LOCK_ERROR
       GET "${TARVO_LOCK}" packages node_modules/node-addon-api version)
if(TARVO_LOCK_ERROR OR NOT NODE_ADDON_API_FOUND STREQUAL NODE_ADDON_API_PINNED)
  # The leading space keeps CMake from wrapping the line.
  message(FATAL_ERROR " node-addon-api ${NODE_ADDON_API_FOUND} is installed, package-lock.json pins "
                      "${NODE_ADDON_API_PINNED}: run scripts/run.sh deps (npm ci)")
endif()
# A package installed or replaced after configuring is checked again at the next build.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/package-lock.json
             ${NODE_ADDON_API_DIR}/package.json)

file(GLOB TARVO_BINDING_SOURCES CONFIGURE_DEPENDS src/binding/*.cpp)
add_library(tarvo_js MODULE ${TARVO_BINDING_SOURCES})
set_target_properties(tarvo_js PROPERTIES PREFIX "" SUFFIX ".node"
                      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
target_include_directories(tarvo_js PRIVATE ${NODE_INCLUDE_DIR} ${NODE_ADDON_API_DIR})
# An exception that cannot be thrown (the environment is going: a worker being terminated, a
# process exiting) is dropped instead of ending the process through std::terminate.
target_compile_definitions(tarvo_js PRIVATE NAPI_VERSION=8 NAPI_CPP_EXCEPTIONS NODE_ADDON_API_DISABLE_DEPRECATED
                           NODE_API_SWALLOW_UNTHROWABLE_EXCEPTIONS)
target_link_libraries(tarvo_js PRIVATE tarvo)
if(TARVO_HAVE_TLS_DESCRIPTORS)
  target_compile_options(tarvo_js PRIVATE -mtls-dialect=gnu2)  # the engine's inline code, as in the library
endif()
# Only the Node-API entry points are exported: a second copy of the add-on (the package at
# two paths) then keeps its own engine state instead of binding to the first copy's.
target_compile_options(tarvo_js PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(tarvo_js PRIVATE -fno-gnu-unique)
endif()
target_link_options(tarvo_js PRIVATE -Wl,--exclude-libs,ALL
                    -Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/tarvo_js.map)
set_property(TARGET tarvo_js APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/tarvo_js.map)
