/*
 * Reads the DLL's version resource back the way Windows' file properties do
 * (GetFileVersionInfo, VerQueryValue) and compares it with what the build put in.
 * Usage: version_resource DLL MAJOR.MINOR.PATCH KEY=VALUE...   (string table entries)
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;

static void Fail(const char *what, const char *expected, const char *actual) {
  fprintf(stderr, "%s: expected \"%s\", found \"%s\"\n", what, expected, actual);
  ++failures;
}

/* The fixed part: file and product version as four 16-bit numbers, the file type. */
static void CheckFixedInfo(const void *info, const char *version) {
  unsigned major = 0, minor = 0, patch = 0;
  VS_FIXEDFILEINFO *fixed = NULL;
  UINT size = 0;
  char expected[64], actual[64];
  if (sscanf(version, "%u.%u.%u", &major, &minor, &patch) != 3) {
    Fail("version argument", "MAJOR.MINOR.PATCH", version);
    return;
  }
  if (!VerQueryValueA(info, "\\", (void **)&fixed, &size) || size < sizeof *fixed) {
    Fail("fixed file information", "present", "missing");
    return;
  }
  snprintf(expected, sizeof expected, "%u.%u.%u.0", major, minor, patch);
  snprintf(actual, sizeof actual, "%lu.%lu.%lu.%lu", (unsigned long)HIWORD(fixed->dwFileVersionMS),
           (unsigned long)LOWORD(fixed->dwFileVersionMS), (unsigned long)HIWORD(fixed->dwFileVersionLS),
           (unsigned long)LOWORD(fixed->dwFileVersionLS));
  if (strcmp(expected, actual) != 0) Fail("file version", expected, actual);
  snprintf(actual, sizeof actual, "%lu.%lu.%lu.%lu",
           (unsigned long)HIWORD(fixed->dwProductVersionMS),
           (unsigned long)LOWORD(fixed->dwProductVersionMS),
           (unsigned long)HIWORD(fixed->dwProductVersionLS),
           (unsigned long)LOWORD(fixed->dwProductVersionLS));
  if (strcmp(expected, actual) != 0) Fail("product version", expected, actual);
  if (fixed->dwFileType != VFT_DLL) Fail("file type", "VFT_DLL", "another");
}

/* One KEY=VALUE entry of the string table, in the language block the installers read. */
static void CheckString(const void *info, const char *entry) {
  char key[128], query[192];
  const char *equals = strchr(entry, '=');
  char *value = NULL;
  UINT length = 0;
  if (equals == NULL || (size_t)(equals - entry) >= sizeof key) {
    Fail("string argument", "KEY=VALUE", entry);
    return;
  }
  memcpy(key, entry, (size_t)(equals - entry));
  key[equals - entry] = '\0';
  snprintf(query, sizeof query, "\\StringFileInfo\\040904B0\\%s", key);
  if (!VerQueryValueA(info, query, (void **)&value, &length) || value == NULL) {
    Fail(key, equals + 1, "(missing)");
  } else if (strcmp(value, equals + 1) != 0) {
    Fail(key, equals + 1, value);
  }
}

int main(int argc, char **argv) {
  DWORD ignored = 0, size;
  void *info;
  int i;
  if (argc < 3) {
    fprintf(stderr, "usage: version_resource DLL MAJOR.MINOR.PATCH KEY=VALUE...\n");
    return 2;
  }
  size = GetFileVersionInfoSizeA(argv[1], &ignored);
  if (size == 0) {
    fprintf(stderr, "%s has no version resource (error %lu)\n", argv[1],
            (unsigned long)GetLastError());
    return 1;
  }
  info = malloc(size);
  if (info == NULL || !GetFileVersionInfoA(argv[1], 0, size, info)) {
    fprintf(stderr, "GetFileVersionInfoA(%s) failed\n", argv[1]);
    free(info);
    return 1;
  }
  CheckFixedInfo(info, argv[2]);
  for (i = 3; i < argc; ++i) CheckString(info, argv[i]);
  free(info);
  if (failures == 0) printf("version resource: %s, %d strings as built\n", argv[2], argc - 3);
  return failures == 0 ? 0 : 1;
}
