# Installation, the CMake package, the pkg-config file and the Debian package.
#
# Included at the end of the top-level CMakeLists.txt, after the optional tool folders,
# so that the rules for the programs can test whether their targets exist.

# Debian names the documentation folder after the package, in lower case.
set(KRDX_DEB_PACKAGE_NAME "krdxreadcarddriver")
set(CMAKE_INSTALL_DOCDIR "share/doc/${KRDX_DEB_PACKAGE_NAME}" CACHE PATH
    "Documentation folder (DATAROOTDIR/doc/PACKAGE)")
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Installing and packaging take the tree as built: `cmake --build` first. Without this,
# cpack rebuilds everything one job at a time before it packages.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

# udev reads /usr/lib/udev/rules.d and /usr/local/lib/udev/rules.d, so a folder below the
# prefix serves both a package and a local install.
set(KRDX_UDEV_RULES_DIR "lib/udev/rules.d" CACHE PATH
    "Folder, relative to the prefix, for the reader's udev rule")
set(KRDX_CMAKE_PACKAGE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/krdxReadCardDriver")

# The library, its header, and the imported target krdx::krdxReadCardDriver.
install(TARGETS krdxReadCardDriver EXPORT krdxReadCardDriverTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
          NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES include/krdxReadCardDriver.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

install(EXPORT krdxReadCardDriverTargets
  NAMESPACE krdx::
  FILE krdxReadCardDriverTargets.cmake
  DESTINATION ${KRDX_CMAKE_PACKAGE_DIR} COMPONENT development)
configure_package_config_file(cmake/krdxReadCardDriverConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/krdxReadCardDriverConfig.cmake
  INSTALL_DESTINATION ${KRDX_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(
  ${CMAKE_CURRENT_BINARY_DIR}/krdxReadCardDriverConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/krdxReadCardDriverConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/krdxReadCardDriverConfigVersion.cmake
  DESTINATION ${KRDX_CMAKE_PACKAGE_DIR} COMPONENT development)

# The pkg-config file finds the prefix from its own place, so the same file serves an
# install below any prefix, the Debian package and a tree unpacked anywhere.
file(RELATIVE_PATH KRDX_PC_PREFIX_FROM_PCFILEDIR
  "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" KRDX_PC_PREFIX_FROM_PCFILEDIR "${KRDX_PC_PREFIX_FROM_PCFILEDIR}")
configure_file(cmake/krdxReadCardDriver.pc.in
  ${CMAKE_CURRENT_BINARY_DIR}/krdxReadCardDriver.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/krdxReadCardDriver.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# The programs, when their folders are present in this tree. They find the library next
# to them after a relocated install too.
foreach(program krdx krdx-sim)
  if(TARGET ${program})
    if(NOT WIN32)
      set_target_properties(${program} PROPERTIES
        INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
    endif()
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  endif()
endforeach()

# Access to the reader's hidraw node for ordinary users.
set(KRDX_UDEV_RULE ${CMAKE_CURRENT_SOURCE_DIR}/packaging/udev/60-krdx-reader.rules)
if(NOT WIN32 AND EXISTS ${KRDX_UDEV_RULE})
  install(FILES ${KRDX_UDEV_RULE} DESTINATION ${KRDX_UDEV_RULES_DIR} COMPONENT runtime)
endif()

# krdx serve as a systemd user unit; systemd reads lib/systemd/user below /usr and /usr/local.
# Its Documentation= names the service page where this install puts it, so the unit is
# written when installing, once the prefix is known (it may be given only then).
set(KRDX_SERVE_UNIT ${CMAKE_CURRENT_SOURCE_DIR}/packaging/systemd/krdx-serve.service.in)
if(NOT WIN32 AND TARGET krdx AND TARGET krdx_service AND EXISTS ${KRDX_SERVE_UNIT})
  install(CODE "
    set(krdx_prefix \"\${CMAKE_INSTALL_PREFIX}\")
    # cpack stages the package below a folder of its own that ends in /usr.
    if(krdx_prefix MATCHES \"(^|/)usr$\")
      set(krdx_prefix /usr)
    endif()
    set(KRDX_SERVE_DOC \"\${krdx_prefix}/${CMAKE_INSTALL_DOCDIR}/service.md\")
    set(krdx_unit \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/user/krdx-serve.service\")
    message(STATUS \"Installing: \${krdx_unit}\")
    configure_file(\"${KRDX_SERVE_UNIT}\" \"\${krdx_unit}\" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${krdx_unit}\")
  " COMPONENT tools)
endif()

# Documentation: every page in docs/, and a manual page for each *.1 there.
file(GLOB KRDX_DOC_PAGES ${CMAKE_CURRENT_SOURCE_DIR}/docs/*.md ${CMAKE_CURRENT_SOURCE_DIR}/README.md)
if(KRDX_DOC_PAGES)
  install(FILES ${KRDX_DOC_PAGES} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
endif()
# The C#, Java and Python host programs that docs/api.md shows, beside it.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/samples)
  install(DIRECTORY samples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/samples COMPONENT runtime
    PATTERN "__pycache__" EXCLUDE)
endif()
file(GLOB KRDX_MAN_PAGES ${CMAKE_CURRENT_SOURCE_DIR}/docs/*.1)
if(KRDX_MAN_PAGES)
  install(FILES ${KRDX_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
endif()

# The ctypes binding has no compiled part. Its folder is the one the system's python3 reads
# for the prefix given when installing (the prefix may be given only then): for /usr, the
# Debian package's, lib/python3/dist-packages; for any other prefix (/usr/local among them)
# lib/pythonX.Y/dist-packages. A non-empty KRDX_PYTHON_INSTALL_DIR overrides both.
set(KRDX_PYTHON_INSTALL_DIR "" CACHE PATH
    "Folder, relative to the prefix, for the Python binding (empty: chosen by the prefix)")
find_package(Python3 COMPONENTS Interpreter QUIET)
if(Python3_FOUND AND NOT CMAKE_CROSSCOMPILING)
  set(KRDX_PYTHON_LOCAL_DIR "lib/python${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}/dist-packages")
else()
  set(KRDX_PYTHON_LOCAL_DIR "lib/python3/dist-packages")
endif()
install(CODE "
  set(krdx_python_dir \"${KRDX_PYTHON_INSTALL_DIR}\")
  if(krdx_python_dir STREQUAL \"\")
    # cpack stages the package below a folder of its own that ends in /usr.
    if(CMAKE_INSTALL_PREFIX MATCHES \"(^|/)usr$\")
      set(krdx_python_dir lib/python3/dist-packages)
    else()
      set(krdx_python_dir \"${KRDX_PYTHON_LOCAL_DIR}\")
    endif()
  endif()
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/\${krdx_python_dir}\" TYPE DIRECTORY
       FILES \"${CMAKE_CURRENT_SOURCE_DIR}/bindings/python/krdx\"
       FILES_MATCHING PATTERN \"*.py\" PATTERN \"__pycache__\" EXCLUDE)
" COMPONENT python)

# A library installed straight into a folder that the dynamic linker searches (/usr/local/lib
# by /etc/ld.so.conf.d) is only found once its cache is rebuilt: ldconfig runs then, as a
# package's trigger does. Not for staged installs (DESTDIR, packaging) nor private prefixes.
if(NOT WIN32)
  install(CODE "
    set(krdx_libdir \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}\")
    set(krdx_searched /lib /usr/lib)
    file(GLOB krdx_conf_files /etc/ld.so.conf.d/*.conf)
    foreach(krdx_conf \${krdx_conf_files})
      file(STRINGS \${krdx_conf} krdx_lines REGEX \"^/\")
      list(APPEND krdx_searched \${krdx_lines})
    endforeach()
    list(FIND krdx_searched \"\${krdx_libdir}\" krdx_searched_at)
    if(\"\$ENV{DESTDIR}\" STREQUAL \"\" AND NOT krdx_searched_at EQUAL -1)
      find_program(KRDX_LDCONFIG ldconfig PATHS /sbin /usr/sbin)
      set(krdx_ldconfig_result 1)
      if(KRDX_LDCONFIG)
        execute_process(COMMAND \${KRDX_LDCONFIG} RESULT_VARIABLE krdx_ldconfig_result)
      endif()
      if(krdx_ldconfig_result EQUAL 0)
        message(STATUS \"Ran ldconfig for \${krdx_libdir}\")
      else()
        message(WARNING \"run 'sudo ldconfig' so that programs find \${krdx_libdir}/libkrdxReadCardDriver.so.1\")
      endif()
    endif()
  " COMPONENT runtime)
endif()

# One Debian package with the library, its development files, the tools and the binding.
if(NOT WIN32)
  set(CPACK_GENERATOR "DEB")
  set(CPACK_PACKAGE_NAME ${KRDX_DEB_PACKAGE_NAME})
  set(CPACK_PACKAGE_VENDOR "krdx")
  # No person's name or address: the project's maintainers, at a domain reserved for that.
  set(CPACK_PACKAGE_CONTACT "krdxReadCardDriver maintainers <maintainers@krdx.invalid>")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
      "driver library and tools for the KRDX contactless card reader")
  set(CPACK_PACKAGE_DESCRIPTION
      "krdxReadCardDriver drives the KRDX contactless card reader over USB HID, a serial\n\
port or TCP: ISO/IEC 14443 Type A and B cards, CPU cards, and the resident identity\n\
card read through a remote security-module server. Includes the header, CMake and\n\
pkg-config files, the krdx command-line tool, the reader simulator, the udev rule for\n\
the reader and a Python (ctypes) binding.")
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION "libs")
  set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The shlibs file names the one library other programs link. CPack's own would look at
  # every shared object, the PC/SC driver too: a plugin without a versioned SONAME that
  # belongs in no shlibs file, for which it warns.
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/packaging/deb/shlibs.in
                 ${CMAKE_CURRENT_BINARY_DIR}/packaging/deb/shlibs @ONLY)
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3")
  # ldconfig after (de)installation, udev rules reloaded for a reader already plugged in.
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
      ${CMAKE_CURRENT_SOURCE_DIR}/packaging/deb/triggers
      ${CMAKE_CURRENT_SOURCE_DIR}/packaging/deb/postinst
      ${CMAKE_CURRENT_BINARY_DIR}/packaging/deb/shlibs)
  # The PC/SC driver's reader.conf.d example is the package's one file in /etc.
  if(TARGET ifd-krdx)
    list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
         ${CMAKE_CURRENT_SOURCE_DIR}/packaging/deb/conffiles)
  endif()
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  include(CPack)
endif()
