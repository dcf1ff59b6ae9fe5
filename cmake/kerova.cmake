# kerova_library(NAME DIR [DEPS ...]): a static library of every .cpp in DIR.
function(kerova_library name)
  cmake_parse_arguments(K "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    # A folder whose first file has not landed yet still gives a library.
    set(empty ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${empty} "")
    set(srcs ${empty})
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${K_DEPS})
endfunction()

# kerova_test_folder(LABEL DIR LIBS...): one GoogleTest binary per test folder,
# every test labelled with the subsystem it checks.
function(kerova_test_folder label)
  cmake_parse_arguments(K "" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" tname "test_${rel}")
  add_executable(${tname} ${srcs})
  target_link_libraries(${tname} PRIVATE ${K_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${tname} PRIVATE
    KEROVA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KEROVA_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${tname}
    PROPERTIES LABELS ${label}
    DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()
