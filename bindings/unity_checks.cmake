# The package as Unity meets it: its Chunk Streaming sample compiled against the package and
# against our stand-ins for the Unity types it names (tests/unity, never shipped) and run here
# under Mono; the staged package and its tarball validated; what dist/ ships stripped, with
# its symbols resolvable. Included from bindings/CMakeLists.txt (host tree only).
if(NOT WN_NUNIT_FRAMEWORK OR NOT WN_NUNIT_CONSOLE)
  return()  # bindings/CMakeLists.txt already reports the missing NUnit
endif()

set(WN_SAMPLE_DIR "${WN_UNITY_PACKAGE}/Samples~/Chunk Streaming")
file(GLOB WN_CS_SAMPLE_SOURCES CONFIGURE_DEPENDS "${WN_SAMPLE_DIR}/*.cs")
set(WN_STAND_INS ${CMAKE_SOURCE_DIR}/tests/unity/UnityStandIns.cs)
set(WN_SAMPLE_FIXTURE ${WN_TREE}.unity.sample)

add_test(NAME ${WN_TREE}.unity.compile_stand_ins
         COMMAND ${WN_MCS} ${WN_MCS_FLAGS} -target:library -out:${WN_MONO_DIR}/UnityStandIns.dll ${WN_STAND_INS})
set_tests_properties(${WN_TREE}.unity.compile_stand_ins PROPERTIES FIXTURES_SETUP ${WN_SAMPLE_FIXTURE})

# The sample as each shipped platform compiles it, with Burst installed and without; on any
# other platform its files must compile to nothing.
set(WN_SAMPLE_FORMS
    "Linux|-define:UNITY_STANDALONE_LINUX -define:WN_BURST|Korvella.WorldNative.dll"
    "LinuxNoBurst|-define:UNITY_STANDALONE_LINUX|Korvella.WorldNative.dll"
    "Windows|-define:UNITY_STANDALONE_WIN -define:WN_BURST|Korvella.WorldNative.WindowsForm.dll"
    "WindowsEditor|-define:UNITY_EDITOR -define:UNITY_EDITOR_WIN -define:UNITY_STANDALONE_WIN|Korvella.WorldNative.WindowsForm.dll"
    "WebGL|-define:UNITY_WEBGL -define:WN_BURST|Korvella.WorldNative.WebGLForm.dll"
    "OtherPlatform|-define:UNITY_EDITOR -define:UNITY_EDITOR_OSX|Korvella.WorldNative.OtherPlatform.dll")
foreach(entry ${WN_SAMPLE_FORMS})
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 form)
  list(GET parts 1 defines)
  list(GET parts 2 package)
  separate_arguments(defines)
  add_test(NAME ${WN_TREE}.unity.compile_sample_${form}
           COMMAND ${WN_MCS} ${WN_MCS_FLAGS} ${defines} -target:library -r:${WN_MONO_DIR}/${package}
                   -r:${WN_MONO_DIR}/UnityStandIns.dll -out:${WN_MONO_DIR}/ChunkStreaming.${form}.dll
                   ${WN_CS_SAMPLE_SOURCES})
  set_tests_properties(${WN_TREE}.unity.compile_sample_${form} PROPERTIES
    FIXTURES_REQUIRED "${WN_MONO_PACKAGE_FIXTURE};${WN_SAMPLE_FIXTURE}")
  if(form STREQUAL "Linux")
    set_tests_properties(${WN_TREE}.unity.compile_sample_${form} PROPERTIES FIXTURES_SETUP ${WN_SAMPLE_FIXTURE}.linux)
  endif()
endforeach()

# The sample's job and streamer run against this tree's library: its job must give what the
# same steps give through WorldNativeApi. Beside them, the stand-ins' own checks: Unity's shapes
# and the behaviour the sample's tests rely on.
add_test(NAME ${WN_TREE}.unity.compile_sample_tests
         COMMAND ${WN_MCS} ${WN_MCS_TEST_FLAGS} -define:UNITY_STANDALONE_LINUX -target:library
                 -r:${WN_MONO_DIR}/Korvella.WorldNative.dll -r:${WN_MONO_DIR}/UnityStandIns.dll
                 -r:${WN_MONO_DIR}/ChunkStreaming.Linux.dll -out:${WN_MONO_DIR}/ChunkStreaming.Tests.dll
                 ${CMAKE_SOURCE_DIR}/tests/unity/SampleTests.cs ${CMAKE_SOURCE_DIR}/tests/unity/StandInTests.cs)
set_tests_properties(${WN_TREE}.unity.compile_sample_tests PROPERTIES
  FIXTURES_REQUIRED "${WN_MONO_PACKAGE_FIXTURE};${WN_SAMPLE_FIXTURE};${WN_SAMPLE_FIXTURE}.linux"
  FIXTURES_SETUP ${WN_SAMPLE_FIXTURE}.tests)
add_test(NAME ${WN_TREE}.unity.sample_tests
         COMMAND ${WN_NUNIT_CONSOLE} -noshadow -nologo -xml=${WN_MONO_DIR}/SampleTestResult.xml
                 ${WN_MONO_DIR}/ChunkStreaming.Tests.dll
         WORKING_DIRECTORY ${WN_MONO_DIR})
set_tests_properties(${WN_TREE}.unity.sample_tests PROPERTIES
  FIXTURES_REQUIRED "${WN_MONO_PACKAGE_FIXTURE};${WN_SAMPLE_FIXTURE}.tests"
  FAIL_REGULAR_EXPRESSION "Tests run: 0,|Not run: [1-9]"
  TIMEOUT 300)

# The staged package and tarball come from `make dist`, which `make test` runs first.
set(WN_PACKAGE_TOOL ${CMAKE_SOURCE_DIR}/scripts/unity-package.py)
file(READ ${WN_UNITY_PACKAGE}/package.json WN_PACKAGE_JSON)
string(JSON WN_PACKAGE_VERSION GET "${WN_PACKAGE_JSON}" version)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${WN_UNITY_PACKAGE}/package.json)
set(WN_STAGED ${CMAKE_SOURCE_DIR}/dist/unity/com.korvella.worldnative)
set(WN_TARBALL ${CMAKE_SOURCE_DIR}/dist/unity/com.korvella.worldnative-${WN_PACKAGE_VERSION}.tgz)
add_test(NAME ${WN_TREE}.unity.package_validation
         COMMAND /usr/bin/python3 ${WN_PACKAGE_TOOL} validate ${WN_UNITY_PACKAGE} --staged ${WN_STAGED}
                 --tarball ${WN_TARBALL})
add_test(NAME ${WN_TREE}.unity.package_validation_catches_planted_faults
         COMMAND /usr/bin/python3 ${WN_PACKAGE_TOOL} self-test ${WN_UNITY_PACKAGE} --staged ${WN_STAGED}
                 --tarball ${WN_TARBALL})
add_test(NAME ${WN_TREE}.dist.stripped_with_symbols
         COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/dist/check_symbols.py ${CMAKE_SOURCE_DIR}/dist)
