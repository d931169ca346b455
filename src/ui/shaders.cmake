# The menu backend's three GPU programs, compiled to SPIR-V at build time.
quarrend_embed_shaders(${lib} ${CMAKE_CURRENT_SOURCE_DIR}/shaders ${CMAKE_CURRENT_BINARY_DIR}/generated/shaders)
