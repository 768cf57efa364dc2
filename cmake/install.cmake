include(CMakePackageConfigHelpers)
include(GNUInstallDirs)

set(package_folder ${CMAKE_INSTALL_LIBDIR}/cmake/QelDiag)

install(TARGETS qeldiag EXPORT QelDiag INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/qeldiag TYPE INCLUDE)

# zlib and libcrypto are the library's own affair, so the exported target is the whole package.
install(EXPORT QelDiag NAMESPACE QelDiag:: FILE QelDiagConfig.cmake DESTINATION ${package_folder})
write_basic_package_version_file(QelDiagConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QelDiagConfigVersion.cmake DESTINATION ${package_folder})

# Relative to the file's own place, so that it holds for any `cmake --install --prefix`.
file(RELATIVE_PATH pc_to_includes
     ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_FULL_INCLUDEDIR})
configure_file(cmake/qeldiag.pc.in qeldiag.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qeldiag.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
