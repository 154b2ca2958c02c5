/*
 * Shared helpers for the localization tests. table_rows flattens a LocalizationTable into
 * comparable key/text pairs. LocTempDir makes a folder under /tmp for test files and deletes it
 * with its contents. ScopedLocale sets LC_ALL, LC_MESSAGES and LANG for one scope and restores
 * their earlier values on destruction.
 */
#pragma once
#include <localization/ost_localization.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

typedef std::vector<std::pair<std::string, std::string>> LocRows;

inline LocRows table_rows(const LocalizationTable &t)
{
  LocRows rows;
  for (const LocalizedTextEntry &e : t.table)
    rows.emplace_back(e.key ? e.key : "(null)", e.text ? e.text : "(null)");
  return rows;
}

// A fresh folder for CSV files, removed with them.
struct LocTempDir
{
  std::string path;
  LocTempDir()
  {
    char tmpl[] = "/tmp/loctestXXXXXX";
    path = mkdtemp(tmpl);
  }
  ~LocTempDir()
  {
    std::error_code ec;
    // The error_code overload reports failure through ec instead of throwing from a destructor.
    std::filesystem::remove_all(path, ec);
  }
  std::string write(const std::string &name, const std::string &text) const
  {
    std::string p = path + "/" + name;
    FILE *f = fopen(p.c_str(), "wb");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    return p;
  }
};

// Sets the locale variables for one scope.
struct ScopedLocale
{
  // Each variable with the value it had before; the marker \x01 records that it was unset.
  std::vector<std::pair<std::string, std::string>> saved;
  ScopedLocale(const char *lc_all, const char *lc_messages, const char *lang)
  {
    set("LC_ALL", lc_all);
    set("LC_MESSAGES", lc_messages);
    set("LANG", lang);
  }
  ~ScopedLocale()
  {
    for (auto &s : saved)
      if (s.second == "\x01")
        unsetenv(s.first.c_str());
      else
        setenv(s.first.c_str(), s.second.c_str(), 1);
  }
  void set(const char *var, const char *v)
  {
    const char *old = getenv(var);
    // Passing null unsets the variable; an empty string sets it to empty.
    saved.emplace_back(var, old ? old : "\x01");
    if (v)
      setenv(var, v, 1);
    else
      unsetenv(var);
  }
};
