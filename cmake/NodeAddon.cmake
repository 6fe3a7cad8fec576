# tarvo_js.node: the Node-API module, built against the installed Node.js headers and node-addon-api.
find_program(NODE_EXECUTABLE node REQUIRED)
execute_process(COMMAND ${NODE_EXECUTABLE} -p "require('path').resolve(process.execPath, '../../include/node')"
                OUTPUT_VARIABLE NODE_INCLUDE_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT EXISTS ${NODE_INCLUDE_DIR}/node_api.h)
  message(FATAL_ERROR "node_api.h not found in ${NODE_INCLUDE_DIR}")
endif()
set(NODE_ADDON_API_DIR ${CMAKE_SOURCE_DIR}/node_modules/node-addon-api)
if(NOT EXISTS ${NODE_ADDON_API_DIR}/napi.h)
  message(FATAL_ERROR "node-addon-api is missing: run scripts/run.sh deps (npm ci)")
endif()

file(GLOB TARVO_BINDING_SOURCES CONFIGURE_DEPENDS src/binding/*.cpp)
add_library(tarvo_js MODULE ${TARVO_BINDING_SOURCES})
set_target_properties(tarvo_js PROPERTIES PREFIX "" SUFFIX ".node"
                      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
target_include_directories(tarvo_js PRIVATE ${NODE_INCLUDE_DIR} ${NODE_ADDON_API_DIR})
target_compile_definitions(tarvo_js PRIVATE NAPI_VERSION=8 NAPI_CPP_EXCEPTIONS NODE_ADDON_API_DISABLE_DEPRECATED)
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
