#pragma once
#include <guiLua/ost_gui.h>

// The property accessors of the GUI core: distances, rectangles, nodes and their child lists,
// visuals and their child lists. Visual classes extend GuiVisualProps with their own keys, which
// follow the five keys of every visual.

// A property key of a table.
struct GuiPropKey
{
  const char *name;
  int type;
};

class GuiDistanceProps final : public PropertiesAccess
{
public:
  explicit GuiDistanceProps(GuiDistance *d) : dist(d) {}
  void *getOwner() override { return dist; }
  int getPropCount() override;
  int getPropType(int i) override;
  const char *getPropName(int i) override;
  float getReal(int i) override;
  bool setReal(int i, float v) override;

private:
  float *field(int i);
  GuiDistance *dist;
};

class GuiRectProps final : public PropertiesAccess
{
public:
  explicit GuiRectProps(GuiRect *r) : rect(r) {}
  void *getOwner() override { return rect; }
  int getPropCount() override;
  int getPropType(int i) override;
  const char *getPropName(int i) override;
  int getInt(int i) override;
  float getReal(int i) override;
  PropertiesAccess *getSubprop(int i) override;
  bool setInt(int i, int v) override;

private:
  GuiRect *rect;
};

class GuiNodeProps final : public PropertiesAccess
{
public:
  explicit GuiNodeProps(GuiNode *n) : node(n) {}
  void *getOwner() override { return node; }
  int getPropCount() override;
  int getPropType(int i) override;
  const char *getPropName(int i) override;
  bool getBool(int i) override;
  const char *getText(int i) override;
  PropertiesAccess *getSubprop(int i) override;
  bool setBool(int i, bool v) override;
  bool setText(int i, const char *v) override;
  // "Node" and "Button" blocks make child nodes.
  bool loadSubBlock(const DataBlock &blk) override;
  void pushValue(lua_State *L) override { node->pushToLua(L); }

private:
  GuiNode *node;
  RefPtr<PropertiesAccess> rectProps, childProps;
};

class GuiNodeListProps final : public PropertiesAccess
{
public:
  explicit GuiNodeListProps(GuiNode *n) : node(n) {}
  void *getOwner() override { return node; }
  bool isArray() override { return true; }
  int getPropCount() override { return node->childCount(); }
  int getPropType(int i) override { return i >= 0 && i < node->childCount() ? PROPTYPE_SUBPROP : PROPTYPE_NONE; }
  const char *getPropName(int) override { return nullptr; }
  PropertiesAccess *getSubprop(int i) override;

private:
  GuiNode *node;
};

// The keys of every visual: name, rect, parent, child, hidden.
class GuiVisualProps : public PropertiesAccess
{
public:
  enum
  {
    P_NAME,
    P_RECT,
    P_PARENT,
    P_CHILD,
    P_HIDDEN,
    P_COUNT
  };
  explicit GuiVisualProps(GuiVisual *v) : vis(v) {}
  void *getOwner() override { return vis; }
  int getPropCount() override { return P_COUNT; }
  int getPropType(int i) override;
  const char *getPropName(int i) override;
  bool getBool(int i) override;
  const char *getText(int i) override;
  PropertiesAccess *getSubprop(int i) override;
  bool setBool(int i, bool v) override;
  bool setText(int i, const char *v) override;
  void pushValue(lua_State *L) override { vis->pushToLua(L); }

protected:
  // The type and name of key i of a class's table that follows `first` keys, or of the base.
  int tableType(const GuiPropKey *keys, int count, int first, int i);
  const char *tableName(const GuiPropKey *keys, int count, int first, int i);

  GuiVisual *vis;
  RefPtr<PropertiesAccess> rectProps, childProps;
};

class GuiVisualListProps final : public PropertiesAccess
{
public:
  explicit GuiVisualListProps(GuiVisual *v) : vis(v) {}
  void *getOwner() override { return vis; }
  bool isArray() override { return true; }
  int getPropCount() override { return vis->children.size(); }
  int getPropType(int i) override { return i >= 0 && i < vis->children.size() ? PROPTYPE_SUBPROP : PROPTYPE_NONE; }
  const char *getPropName(int) override { return nullptr; }
  PropertiesAccess *getSubprop(int i) override;

private:
  GuiVisual *vis;
};
