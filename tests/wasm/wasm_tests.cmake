# The wasm tree's tests, under node. Every program links libworldnative.a, the
# archive that ships (the thread test its twin built with threads), and grows
# its heap as a WebGL player's does.
set(WN_TEST_WORKDIR ${CMAKE_BINARY_DIR}/test-output)
file(MAKE_DIRECTORY ${WN_TEST_WORKDIR})
set(WN_WASM_HEAP -sALLOW_MEMORY_GROWTH=1 -sMAXIMUM_MEMORY=2GB)

# wn_wasm_program(<target> <sources...>): a test program over the archive; the
# plugin's own headers for the unit tests, which reach its internals.
function(wn_wasm_program target)
  add_executable(${target} ${ARGN})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/plugin
                                               ${CMAKE_SOURCE_DIR}/bench)
  target_compile_options(${target} PRIVATE ${WN_ARCH_OPTIONS})
  target_link_libraries(${target} PRIVATE worldnative GTest::gtest_main wn_warnings)
  target_link_options(${target} PRIVATE ${WN_WASM_HEAP})
endfunction()

file(GLOB WN_UNIT_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/unit/*.cpp)
wn_wasm_program(unit_tests ${WN_UNIT_TEST_SOURCES})
# The ABI tests, and the exports called through declarations in the form a WebGL
# player's generated code has (wasm/il2cpp_forms.cpp). wasm-ld only warns of a
# declaration whose signature differs from the export's, and its calls trap:
# here such a warning fails the link.
file(GLOB WN_ABI_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/abi/*.cpp)
wn_wasm_program(abi_tests ${WN_ABI_TEST_SOURCES} wasm/il2cpp_forms.cpp wasm/il2cpp_forms_abi_test.cpp)
target_compile_definitions(abi_tests PRIVATE WN_LIBRARY_PATH="$<TARGET_FILE:worldnative>")
target_link_options(abi_tests PRIVATE -Wl,--fatal-warnings)
foreach(suite unit abi)
  gtest_discover_tests(${suite}_tests TEST_PREFIX "${WN_TREE}.${suite}." WORKING_DIRECTORY ${WN_TEST_WORKDIR}
                       DISCOVERY_TIMEOUT 120)
endforeach()

# A scratch block that cannot be had: the same program with a heap that grows
# and with one fixed at 16 MB, where the 100k terrain's block does not fit.
foreach(heap growing fixed)
  add_executable(memory_tests_${heap} wasm/memory_test.cpp)
  target_include_directories(memory_tests_${heap} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/plugin
                                                          ${CMAKE_SOURCE_DIR}/bench)
  target_link_libraries(memory_tests_${heap} PRIVATE worldnative GTest::gtest_main wn_warnings)
  add_test(NAME ${WN_TREE}.memory_${heap} COMMAND memory_tests_${heap} WORKING_DIRECTORY ${WN_TEST_WORKDIR})
endforeach()
target_link_options(memory_tests_growing PRIVATE ${WN_WASM_HEAP})
target_compile_definitions(memory_tests_growing PRIVATE WN_HEAP_GROWS=1)
# A player without memory growth; malloc returns null rather than aborting.
target_link_options(memory_tests_fixed PRIVATE -sALLOW_MEMORY_GROWTH=0 -sINITIAL_MEMORY=16MB -sABORTING_MALLOC=0)
target_compile_definitions(memory_tests_fixed PRIVATE WN_HEAP_GROWS=0)

# Every export on eight threads at once: emscripten's threads are web workers
# (node's worker_threads) over shared memory, and wasm-ld links such objects
# only with others built for threads, GoogleTest included.
add_library(wn_gtest_threads STATIC EXCLUDE_FROM_ALL ${WN_GTEST_SOURCES}/src/gtest-all.cc
                                                     ${WN_GTEST_SOURCES}/src/gtest_main.cc)
target_include_directories(wn_gtest_threads PUBLIC ${WN_GTEST_SOURCES}/include PRIVATE ${WN_GTEST_SOURCES})
target_compile_options(wn_gtest_threads PUBLIC -pthread)
target_link_options(wn_gtest_threads INTERFACE -pthread)
add_executable(thread_tests threads/threads_test.cpp)
target_include_directories(thread_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/plugin ${CMAKE_SOURCE_DIR}/bench)
target_link_libraries(thread_tests PRIVATE worldnative_threads wn_gtest_threads wn_warnings)
target_compile_definitions(thread_tests PRIVATE WN_LIBRARY_PATH="$<TARGET_FILE:worldnative_threads>")
# main runs on a worker of its own, so that the eight threads start while it waits.
target_link_options(thread_tests PRIVATE ${WN_WASM_HEAP} -Wno-pthreads-mem-growth -sPROXY_TO_PTHREAD=1
                    -sPTHREAD_POOL_SIZE=9)
add_test(NAME ${WN_TREE}.threads COMMAND thread_tests WORKING_DIRECTORY ${WN_TEST_WORKDIR})

# The linux tree's corpus through the wasm build, every output file and trace
# byte for byte the .so's.
add_executable(corpus_runner crossbuild/corpus_runner.cpp)
target_include_directories(corpus_runner PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/plugin)
target_link_libraries(corpus_runner PRIVATE worldnative wn_warnings)
# Its files are compared with the .so's: written to the real file system.
target_link_options(corpus_runner PRIVATE ${WN_WASM_HEAP} -sNODERAWFS=1)
set(WN_CORPUS_CASES 64)
set(WN_LINUX_TREE ${CMAKE_SOURCE_DIR}/build/linux CACHE PATH
    "The linux tree whose corpus_runner and libworldnative.so the wasm build's outputs are compared with")
set(WN_CORPUS_DIR ${CMAKE_BINARY_DIR}/crossbuild)
file(MAKE_DIRECTORY ${WN_CORPUS_DIR}/wasm)
add_test(NAME ${WN_TREE}.crossbuild_corpus COMMAND corpus_runner libworldnative.a ${WN_CORPUS_CASES}
         WORKING_DIRECTORY ${WN_CORPUS_DIR}/wasm)
set_tests_properties(${WN_TREE}.crossbuild_corpus PROPERTIES FIXTURES_SETUP ${WN_TREE}.corpus)
add_test(NAME ${WN_TREE}.crossbuild_agreement
         COMMAND ${CMAKE_COMMAND} -DRUNNER=${WN_LINUX_TREE}/bin/corpus_runner
                 -DLIBRARY=${WN_LINUX_TREE}/bin/libworldnative.so -DCASES=${WN_CORPUS_CASES}
                 -DNATIVE_DIR=${WN_CORPUS_DIR}/native -DWINE_DIR=${WN_CORPUS_DIR}/wasm "-DOTHER=the wasm build"
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/crossbuild/compare.cmake)
set_tests_properties(${WN_TREE}.crossbuild_agreement PROPERTIES FIXTURES_REQUIRED ${WN_TREE}.corpus)

# The archive itself: exactly the nine exports, imports of the C library only,
# and the copies that dist/ and the Unity package ship are these bytes.
find_program(WN_LLVM_OBJDUMP NAMES llvm-objdump llvm-objdump-14 llvm-objdump-15 llvm-objdump-16 REQUIRED)
add_test(NAME ${WN_TREE}.archive_surface
         COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${WN_LLVM_OBJDUMP} -DARCHIVE=$<TARGET_FILE:worldnative>
                 "-DSTAGED=${CMAKE_SOURCE_DIR}/dist/webgl/libworldnative.a;${CMAKE_SOURCE_DIR}/dist/unity/com.korvella.worldnative/Runtime/Plugins/WebGL/libworldnative.a"
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/wasm/check_archive.cmake)
