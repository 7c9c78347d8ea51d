# The Debian package: the install rules of this folder under /usr, the
# dependencies read from the programs' shared libraries by dpkg-shlibdeps.
# It is made from the build that is there (`make package`); the programs are
# stripped of their debug information on the way, not built again.
set(VANTORO_PACKAGE_MAINTAINER "Vantoro developers <vantoro@example.org>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantoro)
set(CPACK_PACKAGE_VENDOR Vantoro)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Watch, record and browse digital TV and radio")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "Vantoro shows digital television and radio from DVB tuners, network streams"
    "and files. It reads the programme guide, records at once or by timer, pauses"
    "live TV into timeshift, plays recordings and other media files, and answers"
    "the desktop's media keys. vantoro-cli does the same work without a window.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VANTORO_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Software OpenGL for machines without a graphics driver package.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libgl1-mesa-dri")

include(CPack)
