include_guard(GLOBAL)
# A settings fuzzer compiles the parser sources in, so that the fuzzer's coverage sees them.
function(lintaro_settings_fuzzer name)
  add_executable(${name} ${ARGN}
    ${CMAKE_SOURCE_DIR}/platform/files/atomicfile.cpp
    ${CMAKE_SOURCE_DIR}/platform/files/configdir.cpp
    ${CMAKE_SOURCE_DIR}/platform/files/storedtext.cpp)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/platform ${CMAKE_SOURCE_DIR}/fuzz)
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE Qt6::Core)
endfunction()
