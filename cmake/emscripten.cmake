# WebAssembly with Debian's emscripten (3.1.6): its own CMake toolchain, then
# what every target of the tree needs. Programs (tests, benchmark) run under node.
set(EMSCRIPTEN_SYSTEM_PROCESSOR wasm32)
include(/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)

# emcc runs node for its JavaScript steps when it links a program, and looks for
# Debian's acorn there; a node that is not Debian's own (NodeSource's, say) does
# not search /usr/share/nodejs by itself.
set(WN_EMCC_ENV ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs)
set(CMAKE_C_LINKER_LAUNCHER ${WN_EMCC_ENV})
set(CMAKE_CXX_LINKER_LAUNCHER ${WN_EMCC_ENV})
