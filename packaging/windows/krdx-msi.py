#!/usr/bin/env python3
"""Writes the WiX source of the per-machine MSI (for wixl) from the Windows package's tree.

Usage: krdx-msi.py STAGED_ROOT VERSION OUTPUT.wxs

Layout: C:\\Program Files\\krdx holds krdx.exe, the docs, the samples with the Python
binding, the header, the .def and both import libraries; the 64-bit DLL goes into the
64-bit system folder and the 32-bit one into the 32-bit one, where programs of each kind
find them; the web service is the Windows service krdx (automatic start), set up from the
properties LISTEN (default 127.0.0.1:18088), SERVER, ALLOWORIGINS and TOKENFILE into
HKLM\\SOFTWARE\\krdx\\Service. Component GUIDs follow from the installed paths, so that
they stay the same from version to version, as upgrades in place need.
"""
import os
import sys
import uuid
from xml.sax.saxutils import quoteattr

# Never change: Windows Installer finds the installed version to upgrade by this code.
UPGRADE_CODE = "{6A0C3F5E-2B7D-4C1A-9E58-3D1F0B7A2C44}"
NAMESPACE = uuid.UUID("5d0a9c3e-8f21-4b6e-a7c4-1e2f3a4b5c6d")
SERVICE_KEY = r"SOFTWARE\krdx\Service"
# The tree's folders that go into the program folder as they are.
PROGRAM_FILES = ["README-windows.txt", "krdxReadCardDriver.def", "include", "docs", "samples"]


def guid(path):
    return "{%s}" % str(uuid.uuid5(NAMESPACE, path)).upper()


def ident(kind, path):
    """A table key from a path: letters, digits, dots and underscores, at most 72."""
    text = "".join(c if c.isalnum() or c == "." else "_" for c in path)
    key = "%s_%s" % (kind, text)
    return key if len(key) <= 72 else "%s_%s" % (kind, uuid.uuid5(NAMESPACE, path).hex)


class Writer:
    def __init__(self, root):
        self.root = root
        self.lines = []
        self.components = []

    def add(self, text):
        self.lines.append(text)

    def file_component(self, relative, win64=True, extra=""):
        component = ident("C", relative)
        self.components.append(component)
        self.add('<Component Id="%s" Guid="%s" Win64="%s">' %
                 (component, guid(relative), "yes" if win64 else "no"))
        self.add('  <File Id="%s" Name=%s Source=%s KeyPath="yes"/>%s' %
                 (ident("F", relative), quoteattr(os.path.basename(relative)),
                  quoteattr(relative), extra))
        self.add("</Component>")

    def folder(self, relative):
        """The tree's folder `relative` (or file) below the current directory element."""
        path = os.path.join(self.root, relative)
        if os.path.isfile(path):
            self.file_component(relative)
            return
        self.add('<Directory Id="%s" Name=%s>' % (ident("D", relative),
                                                  quoteattr(os.path.basename(relative))))
        for name in sorted(os.listdir(path)):
            self.folder(os.path.join(relative, name))
        self.add("</Directory>")


SERVICE = """
  <ServiceInstall Id="KrdxService" Name="krdx" DisplayName="krdx card reader web service"
      Description="Serves the card reader to web pages on this computer (krdx serve)"
      Type="ownProcess" Start="auto" ErrorControl="normal" Arguments="serve --service"/>
  <ServiceControl Id="KrdxServiceControl" Name="krdx" Start="install" Stop="both"
      Remove="uninstall" Wait="yes"/>"""


def main():
    root, version, output = sys.argv[1:4]
    # wixl takes the files' Source paths relative to the folder it runs in: the tree's root.
    w = Writer(root)
    w.add('<?xml version="1.0" encoding="utf-8"?>')
    w.add('<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">')
    w.add('<Product Id="*" Name="krdx card reader driver" Manufacturer="krdx" Version="%s" '
          'UpgradeCode="%s" Language="1033">' % (version, UPGRADE_CODE))
    w.add('<Package InstallerVersion="500" Compressed="yes" InstallScope="perMachine" '
          'Description="krdx card reader driver, krdx.exe and its service"/>')
    w.add('<Media Id="1" Cabinet="krdx.cab" EmbedCab="yes"/>')
    w.add('<MajorUpgrade DowngradeErrorMessage="A newer krdx is installed already."/>')
    w.add('<Property Id="LISTEN" Value="127.0.0.1:18088"/>')
    # SERVER, ALLOWORIGINS and TOKENFILE come from msiexec's command line. (wixl's
    # MajorUpgrade writes SecureCustomProperties itself: an elevated install, as a
    # per-machine one is, passes them on all the same.)
    w.add('<Directory Id="TARGETDIR" Name="SourceDir">')
    w.add('<Directory Id="ProgramFiles64Folder"><Directory Id="INSTALLDIR" Name="krdx">')
    w.file_component("win64/krdx.exe", extra=SERVICE)
    for relative in PROGRAM_FILES:
        w.folder(relative)
    w.add('<Directory Id="LIBDIR" Name="lib">')
    for flavour in ("win32", "win64"):
        w.add('<Directory Id="LIBDIR_%s" Name="%s">' % (flavour, flavour))
        for name in ("krdxReadCardDriver.lib", "libkrdxReadCardDriver.dll.a"):
            w.file_component("%s/%s" % (flavour, name))
        w.add("</Directory>")
    w.add("</Directory>")
    w.add("</Directory></Directory>")
    w.add('<Directory Id="System64Folder">')
    w.file_component("win64/krdxReadCardDriver.dll")
    w.add("</Directory>")
    w.add('<Directory Id="SystemFolder">')
    w.file_component("win32/krdxReadCardDriver.dll", win64=False)
    w.add("</Directory>")
    w.add('<Directory Id="CommonAppDataFolder"><Directory Id="LOGDIR" Name="krdx">')
    # The service's settings, and its log folder, emptied and removed on uninstall.
    w.components.append("C_settings")
    w.add('<Component Id="C_settings" Guid="%s" Win64="yes">' % guid("settings"))
    w.add('  <RegistryKey Root="HKLM" Key="%s">' % SERVICE_KEY)
    for name, value in (("listen", "[LISTEN]"), ("server", "[SERVER]"),
                        ("allow-origin", "[ALLOWORIGINS]"), ("token-file", "[TOKENFILE]")):
        w.add('    <RegistryValue Name="%s" Value="%s" Type="string"%s/>' %
              (name, value, ' KeyPath="yes"' if name == "listen" else ""))
    w.add("  </RegistryKey>")
    w.add('  <RemoveFolder Id="RemoveLogFolder" On="uninstall"/>')
    w.add("</Component>")
    w.add("</Directory></Directory>")
    w.add("</Directory>")
    w.add('<Feature Id="Everything" Level="1">')
    for component in w.components:
        w.add('  <ComponentRef Id="%s"/>' % component)
    w.add("</Feature>")
    w.add("</Product>")
    w.add("</Wix>")
    with open(output, "w", encoding="utf-8") as out:
        out.write("\n".join(w.lines) + "\n")


if __name__ == "__main__":
    main()
