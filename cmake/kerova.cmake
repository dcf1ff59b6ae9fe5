# The layers, lowest first. A folder's code includes headers of its own
# layer or of lower ones, never of a higher one, and the includes between
# folders form no cycle; tests/layers checks both over the sources.
set(KEROVA_LAYERS platform core engines tables world web roles programs)

# kerova_library(NAME LAYER layer [FOLDERS sub...] [PUBLIC headers...]
#                [EXCLUDE files...] [DEPS ...]): a static library of every .cpp
# in the current folder (and in the sub-folders FOLDERS) but the EXCLUDE ones.
# PUBLIC names, relative to the folder (patterns such as *_table.h allowed),
# the only headers other libraries may include; everything else is the
# library's own.
function(kerova_library name)
  cmake_parse_arguments(K "" "LAYER" "DEPS;FOLDERS;PUBLIC;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(sub ${K_FOLDERS})
    file(GLOB sub_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cpp)
    list(APPEND srcs ${sub_srcs})
  endforeach()
  foreach(x ${K_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${x})
  endforeach()
  if(NOT srcs)
    # A folder whose first file has not landed yet still gives a library.
    set(empty ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${empty} "")
    set(srcs ${empty})
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${K_DEPS})
  kerova_layer_unit(${name} LAYER ${K_LAYER} FOLDERS ${K_FOLDERS} PUBLIC ${K_PUBLIC} DEPS ${K_DEPS})
endfunction()

# kerova_layer_unit(NAME LAYER layer [FOLDERS sub...] [PUBLIC headers...]
#                   [DEPS ...]): enters the current folder (with FOLDERS) in
# the layer map that the layer check reads, with the libraries it links;
# programs and tools call it directly, without PUBLIC.
function(kerova_layer_unit name)
  cmake_parse_arguments(K "" "LAYER" "FOLDERS;PUBLIC;DEPS" ${ARGN})
  if(NOT K_LAYER)
    # Builds, but the layer check fails until the library takes its place.
    set(K_LAYER unassigned)
  endif()
  file(RELATIVE_PATH dir ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(folders ${dir})
  foreach(sub ${K_FOLDERS})
    list(APPEND folders ${dir}/${sub})
  endforeach()
  set(public)
  foreach(h ${K_PUBLIC})
    if(h MATCHES "[*?]")
      # A pattern names every header that matches it, new ones included.
      file(GLOB matches CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${h})
      list(SORT matches)
      foreach(m ${matches})
        list(APPEND public ${dir}/${m})
      endforeach()
    else()
      list(APPEND public ${dir}/${h})
    endif()
  endforeach()
  set(links)
  foreach(d ${K_DEPS})
    if(d MATCHES "^kerova_")
      list(APPEND links ${d})
    endif()
  endforeach()
  list(JOIN folders " " folders)
  list(JOIN public " " public)
  list(JOIN links " " links)
  set_property(GLOBAL APPEND PROPERTY kerova_layer_map
               "unit ${name} ${K_LAYER}\nfolders ${folders}\npublic ${public}\nlinks ${links}\n")
endfunction()

# kerova_write_layer_map(FILE): the layers and every unit, for tests/layers.
function(kerova_write_layer_map file)
  get_property(units GLOBAL PROPERTY kerova_layer_map)
  list(JOIN KEROVA_LAYERS " " layers)
  set(text "layers ${layers}\n")
  foreach(u ${units})
    string(APPEND text "${u}")
  endforeach()
  file(WRITE ${file}.new "${text}")
  file(COPY_FILE ${file}.new ${file} ONLY_IF_DIFFERENT)
endfunction()

# The environment every test runs in: under ThreadSanitizer the project's
# suppressions (each with its reason in scripts/tsan.supp), so that ctest
# run by hand reports what scripts/test reports.
set(KEROVA_TEST_ENVIRONMENT)
if(KEROVA_TSAN)
  set(KEROVA_TEST_ENVIRONMENT ENVIRONMENT_MODIFICATION
      "TSAN_OPTIONS=string_append: second_deadlock_stack=1 suppressions=${PROJECT_SOURCE_DIR}/scripts/tsan.supp")
endif()

# kerova_test_folder(LABEL [FOLDERS sub...] LIBS...): one GoogleTest binary per
# test folder (with the named subfolders of a library's own folders),
# every test labelled with the subsystem it checks.
function(kerova_test_folder label)
  cmake_parse_arguments(K "" "SERIAL" "LIBS;FOLDERS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(sub ${K_FOLDERS})
    file(GLOB sub_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cpp)
    list(APPEND srcs ${sub_srcs})
  endforeach()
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
  if(KEROVA_THREAD_SAFETY)
    # Tests break the lock rules on purpose (death tests, fixtures that hold
    # a lock for the whole test); the analysis checks the program's code,
    # and tests/core checks the analysis itself on planted faults.
    target_compile_options(${tname} PRIVATE -Wno-thread-safety-analysis -Wno-thread-safety-reference)
  endif()
  if(K_SERIAL)
    # Load tests named by SERIAL (a gtest filter) run alone: beside the
    # other process tests they would only measure the machine's crowding.
    gtest_discover_tests(${tname}
      TEST_FILTER "-${K_SERIAL}"
      PROPERTIES LABELS ${label} ${KEROVA_TEST_ENVIRONMENT}
      DISCOVERY_TIMEOUT 60
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    gtest_discover_tests(${tname}
      TEST_FILTER "${K_SERIAL}"
      PROPERTIES LABELS ${label} RUN_SERIAL TRUE ${KEROVA_TEST_ENVIRONMENT}
      DISCOVERY_TIMEOUT 60
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  else()
    gtest_discover_tests(${tname}
      PROPERTIES LABELS ${label} ${KEROVA_TEST_ENVIRONMENT}
      DISCOVERY_TIMEOUT 60
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
endfunction()
