#!/bin/sh
# The Debian package, made from the build tree's program through debian/rules: lintian finds no
# error, its contents and computed dependencies are right; unpacked into a temporary root and
# started by an ordinary user with the program folder read-only, Tendelo reads the settings
# shipped beside it and keeps its files in the user's folder, where "Show Log-File" and
# "Delete Log-File" find them.
#   package_test.sh SOURCE_DIR BUILD_DIR
src=$1
build=$2
. "$src/tests/install/lib.sh"
id=org.example.Tendelo

# No debug-symbol package: the test does not look at it.
DEB_BUILD_OPTIONS="noautodbgsym nocheck" "$src/scripts/make-package.sh" --prebuilt "$build" "$work/out" >"$work/make.log" 2>&1 || { cat "$work/make.log"; fail "make-package"; }
deb=$(ls "$work"/out/tendelo_*_*.deb)

lintian --fail-on error --display-level '>=warning' "$deb" >"$work/lintian" 2>&1 || { cat "$work/lintian"; fail "lintian reports errors"; }
echo "lintian:"; grep -v 'root privileges' "$work/lintian" || echo "  (no errors or warnings)"

dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's,^\./,/,' > "$work/contents"
for f in /usr/lib/tendelo/tendelo /usr/bin/tendelo /usr/share/applications/$id.desktop \
         /usr/share/metainfo/$id.metainfo.xml /usr/share/man/man1/tendelo.1.gz \
         /usr/share/tendelo/tendelo.rules.yml \
         /usr/share/doc/tendelo/copyright /usr/share/doc/tendelo/changelog.gz \
         /usr/share/icons/hicolor/48x48/apps/$id.png /usr/share/icons/hicolor/256x256/apps/$id.png; do
  grep -qxF "$f" "$work/contents" || fail "$f is not in the package"
done
check "only /usr, and the settings for every user in /etc/xdg/tendelo" \
  [ -z "$(grep -v '^/usr/\|^/$\|^/etc/$\|^/etc/xdg/$\|^/etc/xdg/tendelo/$\|^/etc/xdg/tendelo/tdset.ini$' "$work/contents")" ]
for f in /usr/lib/systemd/user/tendelo.service /etc/xdg/tendelo/tdset.ini; do
  grep -qxF "$f" "$work/contents" || fail "$f is not in the package"
done
check "the settings for every user are a configuration file" sh -c "dpkg-deb -e '$deb' '$work/control' && grep -qxF /etc/xdg/tendelo/tdset.ini '$work/control/conffiles'"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
echo "size: $(stat -c %s "$deb") bytes, Installed-Size: $(dpkg-deb -f "$deb" Installed-Size) KiB"
for lib in libqt6widgets6 libcurl4 libxcb-res0 libsystemd0 libdw1 libc6; do
  echo "$depends" | grep -q "$lib" || fail "dependency on $lib not computed"
done

# Installed into a root of its own and purged again: nothing is left, neither an administrator's
# changed settings nor what an older version kept in the program folder.
droot="$work/dpkg-root"
mkdir -p "$droot/var/lib/dpkg/info" "$droot/var/lib/dpkg/updates"
touch "$droot/var/lib/dpkg/status"
dpkg_r() { dpkg --root="$droot" --force-script-chrootless --force-depends --log=/dev/null "$@" >>"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg $*"; }; }
dpkg_r -i "$deb"
check "installed" [ -x "$droot/usr/lib/tendelo/tendelo" ] && [ -f "$droot/etc/xdg/tendelo/tdset.ini" ]
echo "progi=Changed by the administrator" >> "$droot/etc/xdg/tendelo/tdset.ini"
printf '[Logfile]\n1=Running\n' > "$droot/usr/lib/tendelo/Tendelo.log"
# A copy that runs at removal is ended in order, not left running the deleted program.
start_x
# The settings where older versions kept them, which purge removes.
printf '[Tester]\nprogi=Old place\npfad=/bin/true\nLogfile=yes\n' > "$droot/usr/lib/tendelo/tdset.ini"
QT_QPA_PLATFORM=xcb "$droot/usr/bin/tendelo" 2>/dev/null &
copy=$!
pids="$pids $copy"
wait_for 30 grep -q "Tendelo is restarting" "$droot/usr/lib/tendelo/Tendelo.log" 2>/dev/null || fail "the unpacked program did not start"
dpkg_r -r tendelo
status=0; wait "$copy" || status=$?
check "removal ended the running copy cleanly ($status)" [ "$status" -eq 0 ]
check "removal says so" grep -qF "Ended the running Tendelo (process $copy)" "$work/dpkg.log"
dpkg_r -P tendelo
left=$(cd "$droot" && find . -mindepth 1 ! -path './var/lib/dpkg*' ! -path ./var ! -path ./var/lib | LC_ALL=C sort)
check "purge leaves nothing: $left" [ -z "$left" ]
echo "purge: nothing left"

# Unpacked as an administrator would have it, with settings for every user in /etc/xdg/tendelo.
root="$work/root"
dpkg-deb -x "$deb" "$root"
lib="$root/usr/lib/tendelo"
printf '[Tester]\r\nprogi=No window has this title\r\npfad=/bin/true\r\nLogfile=yes\r\nAlpha=255\r\n' > "$root/etc/xdg/tendelo/tdset.ini"
home="$work/home"
mkdir -p "$home/.config" "$home/.local/share/applications"
# The user's viewer records what it was asked to show.
printf '#!/bin/sh\necho "$1" >> "%s/viewed"\n' "$home" > "$work/viewer.sh"
chmod 755 "$work/viewer.sh"
printf '[Desktop Entry]\nType=Application\nName=Viewer\nExec=%s %%f\nMimeType=text/plain;\n' "$work/viewer.sh" \
  > "$home/.local/share/applications/viewer.desktop"
printf '[Default Applications]\ntext/plain=viewer.desktop\n' > "$home/.config/mimeapps.list"
if [ "$(id -u)" -eq 0 ]; then
  chown -R nobody "$home"
  as_user="setpriv --reuid=nobody --regid=nogroup --clear-groups --"
else
  chmod a-w "$lib"
  as_user=""
fi
# The user's session: no XDG_* of the test runner's, the viewer as the browser of last resort.
# (A plain command, so that the background start's pid is the program's own.)
user_env="env -u XDG_DATA_HOME -u XDG_CONFIG_HOME XDG_CONFIG_DIRS=$root/etc/xdg HOME=$home BROWSER=$work/viewer.sh QT_QPA_PLATFORM=xcb"
check "the program folder is read-only for the user" $as_user sh -c "! touch '$lib/probe' 2>/dev/null"
shipped_before=$(ls -A "$lib")
own="$home/.local/share/tendelo"

$as_user $user_env "$root/usr/bin/tendelo" --help | grep -qxF "  $own/" || fail "--help does not name $own/"

$as_user $user_env "$root/usr/bin/tendelo" 2>"$work/stderr" &
program=$!
pids="$pids $program"
# The start entry proves the administrator's settings were read (logging is on only there).
wait_for 30 grep -q "### Tendelo is restarting ###" "$own/Tendelo.log" 2>/dev/null \
  || fail "no start entry in $own/Tendelo.log: $(cat "$work/stderr")"
check "no copy of the administrator's settings before a save" [ ! -e "$own/tdset.ini" ]
wait_for 60 has_window "Tendelo 1\.8b" \
  || fail "no status strip; windows: $(xdotool search --name . getwindowname %@ 2>&1 | tr '\n' '|'); program: $(cat "$work/stderr")"

# Add-On > Log-File > Show Log-File, then Delete Log-File.
keys_to "Tendelo 1\.8b" alt+a o s
wait_for 30 test -s "$home/viewed" || fail "the viewer was not started"
check "the viewer shows the user's log ($(cat "$home/viewed"))" [ "$(cat "$home/viewed")" = "$own/Tendelo.log" ]
keys_to "Tendelo 1\.8b" alt+a o d
wait_for 30 has_window "Ten\.delo 1\.8b" || fail "no notice after Delete Log-File"
check "the user's log is deleted" [ ! -e "$own/Tendelo.log" ]
keys_to "Ten\.delo 1\.8b" Return
wait_for 10 sh -c '! xdotool search --onlyvisible --name "^Ten\.delo 1\.8b\$" >/dev/null 2>&1' || fail "the notice stayed"

kill -TERM "$program"
wait "$program" || fail "the program did not end cleanly"
check "shutdown entry in the user's log" grep -q "Shuting down Tendelo" "$own/Tendelo.log"
check "nothing written beside the program" [ "$(ls -A "$lib")" = "$shipped_before" ]

# The source package, as dpkg-source makes it from a clean copy of the sources: lintian finds
# nothing to say (no error, no warning).
mkdir "$work/source" && (cd "$src" && tar --exclude='./build*' --exclude=./.git --exclude='./obj-*' -cf - .) | tar -C "$work/source" -xf -
mv "$work/source" "$work/tendelo-1.8b"
(cd "$work" && dpkg-source -b tendelo-1.8b) >"$work/source.log" 2>&1 || { cat "$work/source.log"; fail "dpkg-source -b"; }
lintian --display-level '>=warning' "$work"/tendelo_1.8b.dsc >"$work/lintian-source" 2>&1 || true
echo "lintian (source):"; cat "$work/lintian-source"
check "the source package is lintian-clean" sh -c "! grep -q '^[EW]:' '$work/lintian-source'"
echo "package test passed"
