#!/bin/sh
# The serial module in the program's port scan does not go with a USB device:
# with each option that brings one, the launcher refuses the pair (status 2),
# starts nothing, and its refusal names every such option.
#
# usage: launcher_scanned_alone.sh <cosapi-simlaunch>
set -u
launcher=$1
failures=0
usb_options="--usb --usb-product --wbf --wbf-key --mass --hid-loader"
for given in "--usb" "--usb-product 0f05" "--wbf" "--wbf-key" "--mass" "--hid-loader 0f03"; do
    # shellcheck disable=SC2086 # an option and its value are words
    out=$("$launcher" --serial-scanned $given -- sh -c 'echo started' 2>&1)
    status=$?
    if [ $status -ne 2 ]; then
        echo "FAIL: --serial-scanned $given: status $status, not 2"
        failures=$((failures + 1))
    fi
    case $out in *started*)
        echo "FAIL: --serial-scanned $given: the program was started"
        failures=$((failures + 1)) ;;
    esac
    for option in $usb_options; do
        if ! echo "$out" | grep -qE -- "(\(| )$option[,)]"; then
            echo "FAIL: --serial-scanned $given: the refusal does not name $option: $out"
            failures=$((failures + 1))
        fi
    done
done
[ $failures -eq 0 ] || exit 1
echo "every USB option refused with --serial-scanned, each named"
