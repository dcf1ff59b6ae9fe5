# kerova_embed_resources(TARGET FOLDER [GENERATED files...]): a static library
# TARGET holding every file of FOLDER named <id>.<type>.<anything>, and the
# GENERATED ones (outputs of build steps, named alike), as embedded
# resources, found at run time by lock_resource(id, type).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
function(kerova_embed_resources target folder)
  cmake_parse_arguments(K "" "" "GENERATED" ${ARGN})
  file(GLOB candidates CONFIGURE_DEPENDS ${folder}/*)
  set(files)
  foreach(f ${candidates})
    get_filename_component(name ${f} NAME)
    if(name MATCHES "^[0-9]+\\.[0-9]+\\.")
      list(APPEND files ${f})
    endif()
  endforeach()
  list(APPEND files ${K_GENERATED})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_data.cpp)
  set(script ${PROJECT_SOURCE_DIR}/resources/embed_resources.py)
  add_custom_command(OUTPUT ${out}
    COMMAND Python3::Interpreter ${script} ${out} ${files}
    DEPENDS ${script} ${files}
    COMMENT "Embedding resources of ${folder}")
  add_library(${target} STATIC ${out})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()
