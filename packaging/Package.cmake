# The Debian package, built by CPack from the install rules: `cpack -G DEB` in the
# build folder (scripts/package.sh does the whole job).
set(CPACK_PACKAGE_NAME kestoflash)
set(CPACK_PACKAGE_VENDOR "The KestoFlash developers")
set(CPACK_PACKAGE_CONTACT "${KESTO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "rewrites the firmware of Kesto devices over a serial line")
set(CPACK_PACKAGE_DESCRIPTION [[
KestoFlash writes a new firmware image into a Kesto device through the
device's boot loader, over an RS-232 cable or a USB-serial adapter.

The package holds the wizard kestoflash (Qt, in Polish), the console tool
kestoflash-cli for scripts and production lines, and kestoflash-sim, a
simulated device on a pseudo-terminal for trying the tools without hardware.]])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${KESTO_HOMEPAGE_URL}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

include(CPack)
