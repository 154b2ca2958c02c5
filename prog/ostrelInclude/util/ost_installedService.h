#pragma once

// A replaceable service object: its own default until another one is installed.
template <class T>
class InstalledService
{
public:
  T &get() { return *cur; }
  // Installs s (null: the default); answers the previous one.
  T *install(T *s)
  {
    T *old = cur;
    cur = s ? s : &def;
    return old;
  }

private:
  T def;
  T *cur = &def;
};
