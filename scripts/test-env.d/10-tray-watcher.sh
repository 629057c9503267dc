# The StatusNotifier watcher starts in the background: wait until it owns its name, so that an
# application started right away registers its tray item instead of falling back to XEmbed.
wait_for "the StatusNotifier watcher" 200 busctl --user status org.kde.StatusNotifierWatcher
