# cmake --install: the library, its public header folder, a CMake package
# (find_package(jqtraderapi) gives jqtraderapi::jqtraderapi) and a pkg-config
# file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS jqtraderapi EXPORT jqtraderapiTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT jqtraderapi)
install(FILES
  ${CMAKE_CURRENT_SOURCE_DIR}/include/jqtraderapi/trader_api.h
  ${JQ_API_RECORDS_DIR}/jq_common_records.h
  ${JQ_API_RECORDS_DIR}/jq_trader_records.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/jqtraderapi COMPONENT jqtraderapi)
install(EXPORT jqtraderapiTargets NAMESPACE jqtraderapi::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/jqtraderapi COMPONENT jqtraderapi)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/jqtraderapiConfig.cmake
  "include(\"\${CMAKE_CURRENT_LIST_DIR}/jqtraderapiTargets.cmake\")\n")
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/jqtraderapiConfigVersion.cmake
  VERSION 1.3.3 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/jqtraderapiConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/jqtraderapiConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/jqtraderapi COMPONENT jqtraderapi)
# Relocatable: the prefix is found from the .pc file's own folder, as deep
# as the library folder is (lib or lib/x86_64-linux-gnu).
file(RELATIVE_PATH JQTRADERAPI_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" JQTRADERAPI_PC_TO_PREFIX "${JQTRADERAPI_PC_TO_PREFIX}")  # its last "/" would double lib's
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/jqtraderapi.pc.in ${CMAKE_CURRENT_BINARY_DIR}/jqtraderapi.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/jqtraderapi.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT jqtraderapi)
