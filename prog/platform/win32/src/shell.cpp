// ShellExecuteA: programs started from argument vectors, other files opened with xdg-open.
#include "kernelObjects.h"
#include <win32/ost_win32_shell.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace
{
enum Found
{
  FOUND_NONE,
  FOUND_PROGRAM,
  FOUND_OTHER, // an existing file that is not executable, or a folder
};

Found classify(const std::string &path)
{
  struct stat st;
  if (stat(path.c_str(), &st) != 0)
    return FOUND_NONE;
  if (S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0)
    return FOUND_PROGRAM;
  return FOUND_OTHER;
}

// Looks the name up as the header says; out gets the path found.
Found resolve_once(const std::string &name, std::string &out)
{
  if (name.find('/') != std::string::npos)
  {
    out = name;
    return classify(out);
  }
  out = name;
  if (Found f = classify(out))
    return f;
  const char *path = getenv("PATH");
  for (const char *p = path ? path : ""; *p;)
  {
    const char *end = strchr(p, ':');
    std::string dir(p, end ? size_t(end - p) : strlen(p));
    p = end ? end + 1 : p + dir.size();
    if (dir.empty())
      continue;
    std::string candidate = dir + "/" + name;
    if (classify(candidate) == FOUND_PROGRAM)
    {
      out = candidate;
      return FOUND_PROGRAM;
    }
  }
  return FOUND_NONE;
}

Found resolve(std::string name, std::string &out)
{
  for (char &c : name)
    if (c == '\\')
      c = '/';
  if (Found f = resolve_once(name, out))
    return f;
  if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".exe") == 0)
    return resolve_once(name.substr(0, name.size() - 4), out);
  return FOUND_NONE;
}

// Starts the program detached, on the processors this process was given. errno-style result.
int spawn(const std::string &program, const std::vector<std::string> &args, const char *directory)
{
  std::vector<char *> argv;
  for (const std::string &a : args)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  bool search = program.find('/') == std::string::npos;
  return win32::spawn_detached(program.c_str(), search, argv.data(), directory && *directory ? directory : nullptr) < 0
    ? errno
    : 0;
}

HINSTANCE code(int c) { return (HINSTANCE)(intptr_t)c; }

HINSTANCE code_from_errno(int err)
{
  switch (err)
  {
    case ENOENT: return code(SE_ERR_FNF);
    case ENOTDIR: return code(SE_ERR_PNF);
    case EACCES:
    case EPERM: return code(SE_ERR_ACCESSDENIED);
    case ENOMEM: return code(SE_ERR_OOM);
    default: return code(SE_ERR_NOASSOC);
  }
}
} // namespace

HINSTANCE ShellExecuteA(HWND, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory, INT)
{
  if (verb && *verb && strcasecmp(verb, "open") != 0)
    return code(SE_ERR_NOASSOC);
  if (!file || !*file)
    return code(SE_ERR_FNF);
  std::string dir = directory ? directory : "";
  for (char &c : dir)
    if (c == '\\')
      c = '/';
  struct stat st;
  if (!dir.empty() && (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
    return code(SE_ERR_PNF);

  bool url = strstr(file, "://") != nullptr;
  std::string path;
  Found found = url ? FOUND_OTHER : resolve(file, path);
  if (found == FOUND_NONE)
    return code(SE_ERR_FNF);
  // A relative path is taken from the current folder, not the working one.
  char cwd[4096];
  if (!url && path[0] != '/' && getcwd(cwd, sizeof(cwd)))
    path = std::string(cwd) + "/" + path;
  if (found == FOUND_OTHER)
  {
    int err = spawn("xdg-open", {"xdg-open", url ? std::string(file) : path}, dir.c_str());
    if (err == ENOENT)
      return code(SE_ERR_NOASSOC); // no opener installed
    return err ? code_from_errno(err) : code(SHELL_EXECUTE_OK);
  }
  std::vector<std::string> args = win32::split_command_line(parameters ? parameters : "");
  args.insert(args.begin(), path);
  int err = spawn(path, args, dir.c_str());
  return err ? code_from_errno(err) : code(SHELL_EXECUTE_OK);
}
