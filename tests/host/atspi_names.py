#!/usr/bin/python3
# atspi_names.py APP TITLE...: waits until the application APP shows a window with
# each TITLE on the AT-SPI bus, prints every control a screen reader reaches (role,
# name, description) and fails when a control that takes the focus, or a button,
# has no name.
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

app_name, titles = sys.argv[1], sys.argv[2:]


def find_app():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == app_name:
            shown = {app.get_child_at_index(j).get_name() for j in range(app.get_child_count())}
            if all(title in shown for title in titles):
                return app
    return None


deadline = time.monotonic() + 30
app = find_app()
while app is None and time.monotonic() < deadline:
    time.sleep(0.1)  # the registry has no signal for "the windows are there"
    app = find_app()
if app is None:
    print(f"FAIL: {app_name} with {titles} did not appear on the AT-SPI bus")
    sys.exit(1)

failures = 0
print(f"{'window':<18} {'role':<12} {'name':<30} description")


def walk(node, window):
    global failures
    role = node.get_role_name()
    name = node.get_name() or ""
    states = node.get_state_set()
    if role == "frame" or node.get_parent() == app:
        window = name
    focusable = states.contains(Atspi.StateType.FOCUSABLE)
    button = node.get_role() == Atspi.Role.PUSH_BUTTON
    if focusable or button or name:
        print(f"{window:<18} {role:<12} {name:<30} {node.get_description() or ''}")
    if (focusable or button) and not name.strip():
        print(f"FAIL: a {role} in {window!r} has no name")
        failures += 1
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            walk(child, window)


for i in range(app.get_child_count()):
    walk(app.get_child_at_index(i), "")
sys.exit(1 if failures else 0)
