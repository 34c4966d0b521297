# The photo encoder benchmark: it needs the encoder tool library and, for its side-by-side
# comparison only, OpenJPEG.
if(TARGET bench_wlt_encode)
  if(TARGET krdx_wltenc)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(OPENJP2 REQUIRED IMPORTED_TARGET libopenjp2)
    target_link_libraries(bench_wlt_encode PRIVATE PkgConfig::OPENJP2)
  else()
    # Without the host tools (Windows builds, KRDX_BUILD_TOOLS=OFF) there is no encoder.
    set_target_properties(bench_wlt_encode PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
endif()
# The PC/SC round trip needs the client library (scripts/bench-pcsc.sh runs it).
if(TARGET bench_pcsc_transmit)
  if(TARGET PkgConfig::PCSCLITE)
    target_link_libraries(bench_pcsc_transmit PRIVATE PkgConfig::PCSCLITE)
  else()
    set_target_properties(bench_pcsc_transmit PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
endif()
# The web service's benchmark needs the service library (Linux builds with the tools).
if(TARGET bench_service_overhead)
  if(TARGET krdx_service)
    target_link_libraries(bench_service_overhead PRIVATE krdx_service)
  else()
    set_target_properties(bench_service_overhead PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
endif()
# The benchmarks that run on the test pictures read them from the tests' data folder.
foreach(name bench_wlt_encode bench_photo_decode)
  if(TARGET ${name})
    target_compile_definitions(${name} PRIVATE KRDX_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data")
  endif()
endforeach()
