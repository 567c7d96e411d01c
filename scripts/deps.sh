#!/bin/sh
# Installs every Debian 12 package needed to build, run and test the project.
set -eu
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends \
  build-essential cmake ninja-build pkg-config clang clang-format libclang-rt-14-dev \
  libssl-dev openssl libusb-1.0-0-dev qtbase5-dev dbus libglib2.0-bin python3-gi gir1.2-glib-2.0 \
  libgtest-dev libgmock-dev googletest libbenchmark-dev \
  umockdev libumockdev-dev valgrind man-db ccache \
  systemd
