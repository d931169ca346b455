# Built-in GPU programs: GLSL compiled to SPIR-V by glslc, checked by spirv-val, and embedded as
# generated headers (shaders/NAME.spv.h holding spirv_NAME[]). The library's programs come from
# shaders/, the layer tests' own from tests/shaders/.
function(quarrend_embed_shaders target src_dir out_dir)
  file(GLOB shader_srcs CONFIGURE_DEPENDS ${src_dir}/*.vert ${src_dir}/*.frag)
  file(GLOB shader_includes CONFIGURE_DEPENDS ${src_dir}/*.glsl)
  set(headers)
  foreach(src IN LISTS shader_srcs)
    get_filename_component(file ${src} NAME)
    string(REPLACE "." "_" name ${file})
    set(spv ${out_dir}/${file}.spv)
    set(header ${out_dir}/${name}.spv.h)
    add_custom_command(
      OUTPUT ${header}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
      COMMAND ${GLSLC} --target-env=vulkan1.1 -O -Werror -I ${src_dir} -o ${spv} ${src}
      COMMAND ${SPIRV_VAL} --target-env vulkan1.1 ${spv}
      COMMAND ${CMAKE_COMMAND} -DIN=${spv} -DOUT=${header} -DNAME=spirv_${name} -P ${PROJECT_SOURCE_DIR}/src/render/shaders/embed_spirv.cmake
      DEPENDS ${src} ${shader_includes} ${PROJECT_SOURCE_DIR}/src/render/shaders/embed_spirv.cmake
      COMMENT "glslc ${file}"
      VERBATIM)
    list(APPEND headers ${header})
  endforeach()
  target_sources(${target} PRIVATE ${headers})
  target_include_directories(${target} PRIVATE ${out_dir}/..)
endfunction()

quarrend_embed_shaders(${lib} ${CMAKE_CURRENT_SOURCE_DIR}/shaders ${CMAKE_CURRENT_BINARY_DIR}/generated/shaders)
if(TARGET ${label}_tests)
  quarrend_embed_shaders(${label}_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests/shaders
                         ${CMAKE_CURRENT_BINARY_DIR}/generated_tests/test_shaders)
endif()

# The layer fills Vulkan's records as {sType} aggregates, leaving the rest zero on purpose.
file(GLOB gpu_layer_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/gpu/*.cpp)
set_source_files_properties(${gpu_layer_srcs} PROPERTIES COMPILE_OPTIONS -Wno-missing-field-initializers)
