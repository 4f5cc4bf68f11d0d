#!/usr/bin/python3
"""Prints the entries of a desktop's application menu as the desktop's own
menu library builds it from the menu files: one line per entry,
"DESKTOP-ID<TAB>NAME<TAB>ICON<TAB>SUBMENU".

Usage: menu-entries.py xfce|mate|cinnamon
  xfce      garcon, from xfce-applications.menu (the panel's menus)
  mate      mate-menus, from mate-applications.menu (mate-panel's menu)
  cinnamon  cinnamon-menus, from cinnamon-applications.menu (the menu applet)
"""
import sys

import gi


def icon_name(icon):
    return icon.to_string() if icon is not None else ""


def garcon_entries():
    gi.require_version("Garcon", "1.0")
    from gi.repository import Garcon

    menu = Garcon.Menu.new_applications()
    menu.load(None)

    def walk(menu):
        for element in menu.get_elements():
            if isinstance(element, Garcon.Menu):
                yield from walk(element)
            elif isinstance(element, Garcon.MenuItem):
                yield (element.get_desktop_id(), element.get_name() or "",
                       element.get_icon_name() or "", menu.get_name() or "")

    yield from walk(menu)


def tree_entries(tree, item_type):
    """The entries of a GMenu-style tree (mate-menus, cinnamon-menus)."""
    tree.load_sync()

    def walk(directory):
        items = directory.iter()
        while True:
            kind = items.next()
            if kind == item_type.INVALID:
                return
            if kind == item_type.DIRECTORY:
                yield from walk(items.get_directory())
            elif kind == item_type.ENTRY:
                entry = items.get_entry()
                info = entry.get_app_info()
                yield (entry.get_desktop_file_id(), info.get_name() or "",
                       icon_name(info.get_icon()), directory.get_name() or "")

    yield from walk(tree.get_root_directory())


def mate_entries():
    gi.require_version("MateMenu", "2.0")
    from gi.repository import MateMenu

    tree = MateMenu.Tree.new("mate-applications.menu", MateMenu.TreeFlags.NONE)
    yield from tree_entries(tree, MateMenu.TreeItemType)


def cinnamon_entries():
    gi.require_version("CMenu", "3.0")
    from gi.repository import CMenu

    tree = CMenu.Tree.new("cinnamon-applications.menu", CMenu.TreeFlags.NONE)
    yield from tree_entries(tree, CMenu.TreeItemType)


def main(argv):
    readers = {"xfce": garcon_entries, "mate": mate_entries, "cinnamon": cinnamon_entries}
    if len(argv) != 2 or argv[1] not in readers:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    for fields in readers[argv[1]]():
        print("\t".join(field.replace("\t", " ").replace("\n", " ") for field in fields))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
