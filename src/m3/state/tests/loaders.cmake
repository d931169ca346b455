# The random-input test of the state loaders shares its loaders with the fuzz targets.
target_sources(${label}_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../fuzz/loaders.cpp)
