#!/bin/sh
# Runs a command on a private D-Bus session bus of its own configuration:
# no system-wide service files, only one for org.freedesktop.Notifications
# whose program records that it was started and fails, as a daemon that
# cannot run would (dunst without a display). Nothing may start it: the
# command gets the record's path in QUILLMERE_NOTIFICATION_STARTS, and a
# Python with dbusmock in QUILLMERE_DBUSMOCK_PYTHON.
set -eu
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

python=""
for candidate in python3 /usr/bin/python3; do
    if command -v "$candidate" >/dev/null 2>&1 && "$candidate" -c 'import dbusmock' 2>/dev/null; then
        python=$(command -v "$candidate")
        break
    fi
done
if [ -z "$python" ]; then
    echo "python3-dbusmock is missing (scripts/setup-debian.sh installs it)" >&2
    exit 1
fi

mkdir -p "$tmp/services"
cat >"$tmp/start-notifications.sh" <<SCRIPT
#!/bin/sh
echo started >>"$tmp/starts"
exit 1
SCRIPT
chmod +x "$tmp/start-notifications.sh"
cat >"$tmp/services/org.freedesktop.Notifications.service" <<SERVICE
[D-BUS Service]
Name=org.freedesktop.Notifications
Exec=$tmp/start-notifications.sh
SERVICE
cat >"$tmp/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=$tmp</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$tmp/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF

export QUILLMERE_NOTIFICATION_STARTS="$tmp/starts" QUILLMERE_DBUSMOCK_PYTHON="$python"
unset DBUS_SESSION_BUS_ADDRESS
# Not exec'd: the folder is removed when the command ends.
status=0
dbus-run-session --config-file="$tmp/session.conf" -- "$@" || status=$?
exit "$status"
