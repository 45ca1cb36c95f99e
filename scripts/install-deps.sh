#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running need, when any is missing.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev qt6-qpa-plugins qt6-svg-dev
    libcanberra-dev libxcb1-dev libxcb-xfixes0-dev
    # Host names of the addresses listed, looked up without waiting.
    libc-ares-dev
    googletest libgtest-dev
    # The tray suite runs on an X server of its own; the D-Bus tray tests on a session bus of
    # their own.
    xvfb dbus-daemon xdotool
    # xprop reads the class a window manager pairs with the desktop entry.
    x11-utils
    # The client that sends the tray item calls of any signature, right or wrong.
    python3-dbus
    # Real window managers for the tests of what they make of the windows; Qt's Wayland
    # platform and a compositor that runs headless for the Wayland tests.
    xfwm4 openbox qt6-wayland sway
    # Real X11 trays that hold the icon in the tests of its clicks.
    trayer tint2
    # Where no tray is on Wayland, the icon goes on the compositor's layer shell over a
    # connection of its own; grim takes what sway shows for the tests, and weston is a
    # compositor without that shell.
    libwayland-dev wayland-protocols grim weston
    libcap2-bin
    fonts-dejavu-core
    # make deb (dpkg-shlibdeps finds the dependencies; CPack needs file), and what its tests
    # check the manual pages, the metadata, the desktop entry and the units with.
    dpkg-dev file
    groff-base man-db appstream desktop-file-utils systemd
    # Saved rows are read back with Python's csv module, the log file with lnav and its format.
    python3 lnav
    # The service's log rotation is run by Debian's logrotate in its test.
    logrotate
    # --print=json is read back with jq; the system unit's system call filter is applied with
    # libseccomp where no systemd runs.
    jq libseccomp-dev
)
if [ "${1:-}" = "--bench" ]; then
    packages+=(snmptrapd snmp)
fi
if [ "${1:-}" = "--fuzz" ] || [ "${CORVANE_FUZZ:-}" = "1" ]; then
    packages+=(clang libclang-rt-14-dev)
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
