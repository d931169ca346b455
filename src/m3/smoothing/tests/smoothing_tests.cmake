# The placement maths are checked against Eigen's decompositions (tests only).
find_package(Eigen3 3.4 REQUIRED NO_MODULE)
target_link_libraries(m3_tests PRIVATE Eigen3::Eigen)
