#!/usr/bin/python3
# A client of the fingerprint service: claims the module for a user, enrolls
# a finger, verifies it, lists, renames and deletes it, and releases the
# claim, printing each call, its answer and each signal.
#
# Everything goes over ONE bus connection: the claim belongs to the
# connection that made it and ends when that connection leaves the bus.
#
# usage: fprint-client.py [USER]        (as root; Debian: python3-gi)
import sys

from gi.repository import Gio, GLib

NAME = "com.tessarine.halcyq5.fprint"
PATH = "/com/tessarine/halcyq5"
INTERFACE = "com.tessarine.halcyq5.fprint"

user = sys.argv[1] if len(sys.argv) > 1 else "alice"

# The system bus (DBUS_SYSTEM_BUS_ADDRESS when it is set): one connection,
# kept until the end. The first call starts the service when it is not
# running (bus activation), and gets its answer: a proxy that started it
# when it was made would send that call to the instance it saw start, which
# may have ended since (no module attached).
bus = Gio.bus_get_sync(Gio.BusType.SYSTEM, None)
flags = Gio.DBusProxyFlags.DO_NOT_LOAD_PROPERTIES | Gio.DBusProxyFlags.DO_NOT_AUTO_START_AT_CONSTRUCTION
service = Gio.DBusProxy.new_sync(bus, flags, None, NAME, PATH, INTERFACE, None)
loop = GLib.MainLoop()
last = {}


def on_signal(proxy, sender, signal, parameters):
    args = parameters.unpack()
    print(f"  signal {signal}({', '.join(map(repr, args))})")
    code = args[1]
    # The final status of an enrollment (0 done, 1 failed, 4 module lost);
    # every verification sends one status.
    if signal == "VerifyStatus" or (signal == "EnrollStatus" and code in (0, 1, 4)):
        last["code"] = code
        loop.quit()


service.connect("g-signal", on_signal)


def call(method, signature="()", *args):
    """Calls a method; prints and returns its answer, ends on an error."""
    print(f"{method}({', '.join(map(repr, args))})")
    try:
        answer = service.call_sync(method, GLib.Variant(signature, args), Gio.DBusCallFlags.NONE, 30000, None)
    except GLib.Error as error:
        # GLib puts "GDBus.Error:NAME: " before the text of a remote error;
        # the name is printed once. (Gio.DBusError.strip_remote_error would
        # strip a copy of the error here, not this one.)
        name = Gio.DBusError.get_remote_error(error)
        text = error.message
        if name and text.startswith(f"GDBus.Error:{name}: "):
            text = text[len(f"GDBus.Error:{name}: "):]
        print(f"  error {name}: {text}")
        sys.exit(1)
    result = answer.unpack()
    print(f"  -> {result[0] if result else 'done'}")
    return result


def wait_final():
    """Runs the main loop until the final status of the running operation."""
    last.clear()
    timer = GLib.timeout_add_seconds(60, loop.quit)
    loop.run()
    GLib.source_remove(timer)
    return last.get("code")


call("Claim", "(sb)", user, True)
call("Enroll", "(ss)", user, "right-thumb")
if wait_final() != 0:
    sys.exit("the enrollment did not complete")
call("Verify", "(s)", "right-thumb")
print("  match" if wait_final() == 0 else "  no match")
call("ListFingers", "(s)", user)
call("RenameFinger", "(sss)", user, "right-thumb", "left-thumb")
call("ListFingers", "(s)", user)
call("DeleteFinger", "(ss)", user, "left-thumb")
call("ListFingers", "(s)", user)
call("Claim", "(sb)", user, False)
