# The kept fuzz inputs of the inflater and the zip reader go through the fuzz targets' own checks.
target_sources(${label}_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../fuzz/archives.cpp)
