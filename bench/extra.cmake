# OpenJPEG, for the photo encoder benchmark's side-by-side comparison only.
if(TARGET bench_wlt_encode)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(OPENJP2 REQUIRED IMPORTED_TARGET libopenjp2)
  target_link_libraries(bench_wlt_encode PRIVATE PkgConfig::OPENJP2)
endif()
