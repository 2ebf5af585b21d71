// AT-SPI2 through ATK and its bridge: the window's list becomes a tree of ATK objects (the
// application, its frame, the dialogs and their controls) that the bridge serves on the
// accessibility bus, where Orca and every other AT-SPI2 client reads it.
//
// ATK is not thread-safe, so all of it lives on a thread of its own that runs GLib's default
// main context (the bridge dispatches the bus there). The window thread only hands a copy of
// its list over under a mutex and schedules an update; presses come back the same way.
#include <atk-bridge.h>
#include <atk/atk.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/accessibility.h"
#include "desktop/accessible_changes.h"

namespace vendrel::platform {
namespace {

struct Shared;

// Where the window's client area is on the screen, for tools that ask in screen coordinates:
// the X window of this process (by its _NET_WM_PID), translated to the root, asked of the X
// server each time (the window moves). Through XCB, whose errors come back as values: Xlib's
// error handler is the whole process's, and SDL's. Nothing without an X display.
class ScreenOrigin {
 public:
  ~ScreenOrigin() {
    if (connection_ != nullptr) xcb_disconnect(connection_);
  }

  std::optional<std::pair<int, int>> get() {
    if (!connect()) return std::nullopt;
    if (window_ == XCB_WINDOW_NONE) window_ = find(root_, 0);
    if (window_ == XCB_WINDOW_NONE) return std::nullopt;
    xcb_translate_coordinates_reply_t* reply = xcb_translate_coordinates_reply(
        connection_, xcb_translate_coordinates(connection_, window_, root_, 0, 0), nullptr);
    if (reply == nullptr) {
      window_ = XCB_WINDOW_NONE;  // gone; look again next time
      return std::nullopt;
    }
    const std::pair<int, int> origin{reply->dst_x, reply->dst_y};
    std::free(reply);
    return origin;
  }

 private:
  bool connect() {
    if (tried_) return connection_ != nullptr;
    tried_ = true;
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return false;
    int screen = 0;
    connection_ = xcb_connect(nullptr, &screen);
    if (xcb_connection_has_error(connection_) != 0) {
      xcb_disconnect(connection_);
      connection_ = nullptr;
      return false;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; i < screen && screens.rem > 0; ++i) xcb_screen_next(&screens);
    root_ = screens.data->root;
    const char name[] = "_NET_WM_PID";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 1, sizeof name - 1, name), nullptr);
    if (atom != nullptr) {
      pid_atom_ = atom->atom;
      std::free(atom);
    }
    return pid_atom_ != XCB_ATOM_NONE;
  }

  // A window manager puts the client's window into a frame of its own, one level down.
  xcb_window_t find(xcb_window_t parent, int depth) {
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(connection_, xcb_query_tree(connection_, parent), nullptr);
    if (tree == nullptr) return XCB_WINDOW_NONE;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    const int count = xcb_query_tree_children_length(tree);
    xcb_window_t found = XCB_WINDOW_NONE;
    for (int i = 0; i < count && found == XCB_WINDOW_NONE; ++i)
      if (ours(children[i])) found = children[i];
    for (int i = 0; i < count && found == XCB_WINDOW_NONE && depth < 2; ++i)
      found = find(children[i], depth + 1);
    std::free(tree);
    return found;
  }

  bool ours(xcb_window_t window) {
    xcb_get_property_reply_t* property = xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, pid_atom_, XCB_ATOM_CARDINAL, 0, 1),
        nullptr);
    if (property == nullptr) return false;
    bool match = false;
    if (property->format == 32 && xcb_get_property_value_length(property) == 4) {
      const auto* pid = static_cast<const std::uint32_t*>(xcb_get_property_value(property));
      match = *pid == static_cast<std::uint32_t>(::getpid());
    }
    std::free(property);
    if (!match) return false;
    xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
        connection_, xcb_get_window_attributes(connection_, window), nullptr);
    const bool viewable = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    return viewable;
  }

  bool tried_ = false;
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  xcb_atom_t pid_atom_ = XCB_ATOM_NONE;
  xcb_window_t window_ = XCB_WINDOW_NONE;
};

// What one ATK object stands for: the application, its frame, or an item of the list.
struct Node {
  AtkObject* object = nullptr;
  Node* parent = nullptr;
  std::vector<Node*> children;
  AccessibleItem item;
  Shared* shared = nullptr;
};

}  // namespace
}  // namespace vendrel::platform

// The GObject types. Every object carries a pointer to its node; a node that left the list
// is cut loose (the pointer cleared, the object marked defunct), so a tool that still holds
// the object reads nothing stale.
extern "C" {

struct VendrelAccessible {
  AtkObject parent;
  vendrel::platform::Node* node;
};
struct VendrelAccessibleClass {
  AtkObjectClass parent;
};

static void vendrel_accessible_component_init(AtkComponentIface* iface);
static void vendrel_pressable_action_init(AtkActionIface* iface);
static void vendrel_gauge_value_init(AtkValueIface* iface);

G_DEFINE_TYPE_WITH_CODE(VendrelAccessible, vendrel_accessible, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT,
                                              vendrel_accessible_component_init))

// A frame is a window to the tools: they follow the application's focus by its window events.
using VendrelFrame = VendrelAccessible;
using VendrelFrameClass = VendrelAccessibleClass;
G_DEFINE_TYPE_WITH_CODE(VendrelFrame, vendrel_frame, vendrel_accessible_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_WINDOW, nullptr))

// What can be pressed: buttons, radio buttons, check boxes, drop-downs.
using VendrelPressable = VendrelAccessible;
using VendrelPressableClass = VendrelAccessibleClass;
G_DEFINE_TYPE_WITH_CODE(VendrelPressable, vendrel_pressable, vendrel_accessible_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, vendrel_pressable_action_init))

// The progress bar, whose value is a number.
using VendrelGauge = VendrelAccessible;
using VendrelGaugeClass = VendrelAccessibleClass;
G_DEFINE_TYPE_WITH_CODE(VendrelGauge, vendrel_gauge, vendrel_accessible_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_VALUE, vendrel_gauge_value_init))
}

namespace vendrel::platform {
namespace {

Node* node_of(gpointer object) {
  return object == nullptr ? nullptr : reinterpret_cast<VendrelAccessible*>(object)->node;
}

struct Shared {
  std::function<void()> wake;
  std::string title;

  std::mutex mutex;
  std::vector<AccessibleItem> pending;  // the window's newest list, not yet taken in
  bool update_scheduled = false;
  std::vector<std::string> actions;
  bool closed = false;    // the window no longer wants presses or wakes
  bool finished = false;  // the ATK thread has let go of everything
  std::condition_variable finished_changed;

  // The ATK thread's own.
  GMainLoop* loop = nullptr;
  std::unique_ptr<Node> root;
  std::unique_ptr<Node> frame;
  std::map<std::string, std::unique_ptr<Node>> items;  // by id
  std::vector<AccessibleItem> taken;                   // the list they were made from
  bool bridge = false;
  ScreenOrigin screen;

  void press(const std::string& id) {
    const std::lock_guard lock(mutex);
    if (closed) return;
    actions.push_back(id);
    wake();
  }
};

// The application object, the root of the tree. Only one window exists, so only one root.
Shared* current = nullptr;

AtkObject* get_root() {
  return current != nullptr && current->root ? current->root->object : nullptr;
}
const gchar* toolkit_name() { return "Vendrel"; }
const gchar* toolkit_version() { return "1"; }

AtkRole atk_role(AccessibleRole role) {
  switch (role) {
    case AccessibleRole::button:
      return ATK_ROLE_PUSH_BUTTON;
    case AccessibleRole::radio_button:
      return ATK_ROLE_RADIO_BUTTON;
    case AccessibleRole::check_box:
      return ATK_ROLE_CHECK_BOX;
    case AccessibleRole::combo_box:
      return ATK_ROLE_COMBO_BOX;
    case AccessibleRole::text:
      return ATK_ROLE_LABEL;
    case AccessibleRole::editable_text:
      return ATK_ROLE_ENTRY;
    case AccessibleRole::progress_bar:
      return ATK_ROLE_PROGRESS_BAR;
    case AccessibleRole::dialog:
      return ATK_ROLE_DIALOG;
  }
  return ATK_ROLE_LABEL;
}

// The percentage a progress bar's value text starts with.
double percentage(const std::string& value) { return std::strtod(value.c_str(), nullptr); }

}  // namespace
}  // namespace vendrel::platform

using vendrel::platform::Node;
using vendrel::platform::node_of;

extern "C" {

static gint vendrel_accessible_get_n_children(AtkObject* object) {
  const Node* node = node_of(object);
  return node == nullptr ? 0 : static_cast<gint>(node->children.size());
}

static AtkObject* vendrel_accessible_ref_child(AtkObject* object, gint index) {
  const Node* node = node_of(object);
  if (node == nullptr || index < 0 || static_cast<std::size_t>(index) >= node->children.size())
    return nullptr;
  return ATK_OBJECT(g_object_ref(node->children[static_cast<std::size_t>(index)]->object));
}

static gint vendrel_accessible_get_index_in_parent(AtkObject* object) {
  const Node* node = node_of(object);
  if (node == nullptr || node->parent == nullptr) return -1;
  const std::vector<Node*>& siblings = node->parent->children;
  for (std::size_t i = 0; i < siblings.size(); ++i)
    if (siblings[i] == node) return static_cast<gint>(i);
  return -1;
}

static AtkStateSet* vendrel_accessible_ref_state_set(AtkObject* object) {
  AtkStateSet* states = atk_state_set_new();
  const Node* node = node_of(object);
  if (node == nullptr) {
    atk_state_set_add_state(states, ATK_STATE_DEFUNCT);
    return states;
  }
  atk_state_set_add_state(states, ATK_STATE_VISIBLE);
  atk_state_set_add_state(states, ATK_STATE_SHOWING);
  if (node->item.enabled) {
    atk_state_set_add_state(states, ATK_STATE_ENABLED);
    atk_state_set_add_state(states, ATK_STATE_SENSITIVE);
  }
  const vendrel::platform::AccessibleRole role = node->item.role;
  if (node->parent == nullptr || node == node->shared->frame.get()) {
    // The application and its window.
    atk_state_set_add_state(states, ATK_STATE_ACTIVE);
    atk_state_set_add_state(states, ATK_STATE_RESIZABLE);
    return states;
  }
  if (role == vendrel::platform::AccessibleRole::editable_text) {
    atk_state_set_add_state(states, ATK_STATE_EDITABLE);
    atk_state_set_add_state(states, ATK_STATE_SINGLE_LINE);
    atk_state_set_add_state(states, ATK_STATE_FOCUSABLE);
    if (node->item.focused) atk_state_set_add_state(states, ATK_STATE_FOCUSED);
  }
  if (vendrel::platform::is_pressable(role)) {
    atk_state_set_add_state(states, ATK_STATE_FOCUSABLE);
    if (node->item.focused) atk_state_set_add_state(states, ATK_STATE_FOCUSED);
  }
  if (role == vendrel::platform::AccessibleRole::radio_button ||
      role == vendrel::platform::AccessibleRole::check_box) {
    atk_state_set_add_state(states, ATK_STATE_CHECKABLE);
    if (node->item.checked) atk_state_set_add_state(states, ATK_STATE_CHECKED);
  }
  if (role == vendrel::platform::AccessibleRole::dialog) {
    atk_state_set_add_state(states, ATK_STATE_MODAL);
    atk_state_set_add_state(states, ATK_STATE_ACTIVE);
  }
  return states;
}

static void vendrel_accessible_class_init(VendrelAccessibleClass* klass) {
  AtkObjectClass* object = ATK_OBJECT_CLASS(klass);
  object->get_n_children = vendrel_accessible_get_n_children;
  object->ref_child = vendrel_accessible_ref_child;
  object->get_index_in_parent = vendrel_accessible_get_index_in_parent;
  object->ref_state_set = vendrel_accessible_ref_state_set;
}

static void vendrel_accessible_init(VendrelAccessible* self) { self->node = nullptr; }

// The list is in window coordinates; screen coordinates add the window's place on the screen
// where the X server tells it (else they stay those of the window).
static void vendrel_accessible_get_extents(AtkComponent* component, gint* x, gint* y, gint* width,
                                           gint* height, AtkCoordType coords) {
  const Node* node = node_of(component);
  gint left = 0, top = 0, w = 0, h = 0;
  if (node != nullptr) {
    left = node->item.x;
    top = node->item.y;
    w = node->item.width;
    h = node->item.height;
    if (coords == ATK_XY_PARENT && node->parent != nullptr) {
      left -= node->parent->item.x;
      top -= node->parent->item.y;
    }
    if (coords == ATK_XY_SCREEN) {
      if (const auto origin = node->shared->screen.get()) {
        left += origin->first;
        top += origin->second;
      }
    }
  }
  if (x != nullptr) *x = left;
  if (y != nullptr) *y = top;
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
}

static void vendrel_accessible_component_init(AtkComponentIface* iface) {
  iface->get_extents = vendrel_accessible_get_extents;
}

static void vendrel_frame_class_init(VendrelFrameClass*) {}
static void vendrel_frame_init(VendrelFrame*) {}
static void vendrel_pressable_class_init(VendrelPressableClass*) {}
static void vendrel_pressable_init(VendrelPressable*) {}
static void vendrel_gauge_class_init(VendrelGaugeClass*) {}
static void vendrel_gauge_init(VendrelGauge*) {}

static gboolean vendrel_pressable_do_action(AtkAction* action, gint index) {
  Node* node = node_of(action);
  if (node == nullptr || index != 0 || !node->item.enabled) return FALSE;
  // Pressed by the window in its next frame, by the rules of a click there.
  node->shared->press(node->item.id);
  return TRUE;
}

static gint vendrel_pressable_get_n_actions(AtkAction* action) {
  return node_of(action) == nullptr ? 0 : 1;
}

static const gchar* vendrel_pressable_get_name(AtkAction*, gint index) {
  return index == 0 ? "click" : nullptr;
}

static const gchar* vendrel_pressable_get_description(AtkAction*, gint) { return nullptr; }

static void vendrel_pressable_action_init(AtkActionIface* iface) {
  iface->do_action = vendrel_pressable_do_action;
  iface->get_n_actions = vendrel_pressable_get_n_actions;
  iface->get_name = vendrel_pressable_get_name;
  iface->get_localized_name = vendrel_pressable_get_name;
  iface->get_description = vendrel_pressable_get_description;
}

static void vendrel_gauge_get_value_and_text(AtkValue* value, gdouble* number, gchar** text) {
  const Node* node = node_of(value);
  if (number != nullptr)
    *number = node == nullptr ? 0 : vendrel::platform::percentage(node->item.value);
  if (text != nullptr) *text = node == nullptr ? nullptr : g_strdup(node->item.value.c_str());
}

static AtkRange* vendrel_gauge_get_range(AtkValue*) { return atk_range_new(0, 100, nullptr); }

static void vendrel_gauge_current(AtkValue* value, GValue* out) {
  const Node* node = node_of(value);
  g_value_init(out, G_TYPE_DOUBLE);
  g_value_set_double(out, node == nullptr ? 0 : vendrel::platform::percentage(node->item.value));
}

static void vendrel_gauge_minimum(AtkValue*, GValue* out) {
  g_value_init(out, G_TYPE_DOUBLE);
  g_value_set_double(out, 0);
}

static void vendrel_gauge_maximum(AtkValue*, GValue* out) {
  g_value_init(out, G_TYPE_DOUBLE);
  g_value_set_double(out, 100);
}

static void vendrel_gauge_value_init(AtkValueIface* iface) {
  iface->get_value_and_text = vendrel_gauge_get_value_and_text;
  iface->get_range = vendrel_gauge_get_range;
  // The deprecated calls as well: a bridge or a tool of either age asks one kind or the other.
  iface->get_current_value = vendrel_gauge_current;
  iface->get_minimum_value = vendrel_gauge_minimum;
  iface->get_maximum_value = vendrel_gauge_maximum;
}
}

namespace vendrel::platform {
namespace {

GType type_for(AccessibleRole role) {
  if (is_pressable(role)) return vendrel_pressable_get_type();
  // A modal dialog is the window a tool reads while it is open, and announces as it opens.
  if (role == AccessibleRole::dialog) return vendrel_frame_get_type();
  if (role == AccessibleRole::progress_bar) return vendrel_gauge_get_type();
  return vendrel_accessible_get_type();
}

std::unique_ptr<Node> make_node(Shared& shared, GType type, AtkRole role) {
  auto node = std::make_unique<Node>();
  node->shared = &shared;
  node->object = ATK_OBJECT(g_object_new(type, nullptr));
  reinterpret_cast<VendrelAccessible*>(node->object)->node = node.get();
  atk_object_set_role(node->object, role);
  return node;
}

// Cut loose: tools that still hold the object find it defunct.
void drop_node(std::unique_ptr<Node> node) {
  reinterpret_cast<VendrelAccessible*>(node->object)->node = nullptr;
  atk_object_notify_state_change(node->object, ATK_STATE_DEFUNCT, TRUE);
  g_object_unref(node->object);
}

void set_description(AtkObject* object, const std::string& text) {
  atk_object_set_description(object, text.c_str());
}

// Announces what changed of one object, now described by `after`.
void announce(Node& node, const AccessibleChanges::Kept& changed, const AccessibleItem& after) {
  AtkObject* object = node.object;
  if (changed.name) atk_object_set_name(object, after.name.c_str());
  if (changed.value) {
    if (after.role == AccessibleRole::progress_bar)
      g_object_notify(G_OBJECT(object), "accessible-value");
    else
      set_description(object, after.value);
  }
  if (changed.enabled) {
    atk_object_notify_state_change(object, ATK_STATE_ENABLED, after.enabled);
    atk_object_notify_state_change(object, ATK_STATE_SENSITIVE, after.enabled);
  }
  if (changed.checked) atk_object_notify_state_change(object, ATK_STATE_CHECKED, after.checked);
  if (changed.bounds) {
    AtkRectangle bounds{after.x, after.y, after.width, after.height};
    g_signal_emit_by_name(object, "bounds-changed", &bounds);
  }
}

// The children of `parent` become `children`: the ones gone are announced removed at their
// old places, then the new ones added at theirs.
void set_children(Node& parent, std::vector<Node*> children) {
  const std::set<Node*> kept(children.begin(), children.end());
  const std::set<Node*> had(parent.children.begin(), parent.children.end());
  for (std::size_t i = parent.children.size(); i-- > 0;) {
    Node* child = parent.children[i];
    if (kept.count(child) != 0) continue;
    parent.children.erase(parent.children.begin() + static_cast<std::ptrdiff_t>(i));
    g_signal_emit_by_name(parent.object, "children-changed::remove", static_cast<guint>(i),
                          child->object);
  }
  const std::vector<Node*> before = parent.children;
  parent.children = std::move(children);
  for (std::size_t i = 0; i < parent.children.size(); ++i) {
    Node* child = parent.children[i];
    if (had.count(child) != 0) continue;
    g_signal_emit_by_name(parent.object, "children-changed::add", static_cast<guint>(i),
                          child->object);
  }
}

// ATK thread: the tree takes the list's shape, and the tools hear of what changed.
void take_in(Shared& shared, const std::vector<AccessibleItem>& items) {
  const AccessibleChanges changes = accessible_changes(shared.taken, items);
  std::vector<const AccessibleChanges::Kept*> kept_at(items.size(), nullptr);
  for (const AccessibleChanges::Kept& kept : changes.kept) kept_at[kept.after] = &kept;
  std::vector<char> repeated(items.size(), 0);
  for (const std::size_t i : changes.repeated) repeated[i] = 1;

  std::map<std::string, std::unique_ptr<Node>> previous = std::move(shared.items);
  shared.items.clear();
  std::vector<Node*> by_index;
  std::vector<std::pair<Node*, AccessibleChanges::Kept>> changed;
  std::vector<Node*> created;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const AccessibleItem& item = items[i];
    if (repeated[i] != 0) {  // the first item of the id stands
      by_index.push_back(nullptr);
      continue;
    }
    std::unique_ptr<Node> node;
    // The object's type follows its role: a control whose role changed is a new object.
    if (const AccessibleChanges::Kept* kept = kept_at[i]; kept != nullptr && !kept->role) {
      const auto found = previous.find(item.id);
      node = std::move(found->second);
      previous.erase(found);
      if (kept->any()) changed.emplace_back(node.get(), *kept);
      node->item = item;
    } else {
      node = make_node(shared, type_for(item.role), atk_role(item.role));
      node->item = item;
      atk_object_set_name(node->object, item.name.c_str());
      if (item.role != AccessibleRole::progress_bar && !item.value.empty())
        set_description(node->object, item.value);
      created.push_back(node.get());
    }
    by_index.push_back(node.get());
    shared.items.emplace(item.id, std::move(node));
  }
  shared.taken = items;

  std::map<Node*, std::vector<Node*>> children;
  std::vector<Node*> top;
  for (std::size_t i = 0; i < items.size(); ++i) {
    Node* node = by_index[i];
    if (node == nullptr) continue;
    const int container = items[i].container;
    Node* parent = container >= 0 && static_cast<std::size_t>(container) < by_index.size() &&
                           by_index[static_cast<std::size_t>(container)] != nullptr &&
                           static_cast<std::size_t>(container) != i
                       ? by_index[static_cast<std::size_t>(container)]
                       : shared.frame.get();
    if (node->parent != parent) {
      node->parent = parent;
      atk_object_set_parent(node->object, parent->object);
    }
    children[parent].push_back(node);
  }
  // The frame covers what the window shows.
  AccessibleItem& frame = shared.frame->item;
  frame.x = frame.y = 0;
  for (const AccessibleItem& item : items) {
    frame.width = std::max(frame.width, item.x + item.width);
    frame.height = std::max(frame.height, item.y + item.height);
  }
  set_children(*shared.frame, std::move(children[shared.frame.get()]));
  children.erase(shared.frame.get());
  for (auto& [id, node] : shared.items)
    if (node.get() != shared.frame.get()) set_children(*node, std::move(children[node.get()]));
  bool dialog_closed = false;
  for (auto& [id, node] : previous) {
    if (node->item.role == AccessibleRole::dialog) {
      g_signal_emit_by_name(node->object, "deactivate");
      dialog_closed = true;
    }
    drop_node(std::move(node));
  }
  bool dialog_opened = false;
  for (Node* node : created) {
    if (node->item.role != AccessibleRole::dialog) continue;
    g_signal_emit_by_name(node->object, "create");
    g_signal_emit_by_name(node->object, "activate");
    dialog_opened = true;
  }
  if (dialog_closed && !dialog_opened) g_signal_emit_by_name(shared.frame->object, "activate");

  for (auto& [node, kept] : changed) announce(*node, kept, node->item);
  // The focus last, where it lands: the tools read the control once its tree stands.
  for (auto& [node, kept] : changed)
    if (kept.focused)
      atk_object_notify_state_change(node->object, ATK_STATE_FOCUSED, node->item.focused);
  for (Node* node : created)
    if (node->item.focused) atk_object_notify_state_change(node->object, ATK_STATE_FOCUSED, TRUE);
}

gboolean apply_pending(gpointer data) {
  Shared& shared = *static_cast<Shared*>(data);
  std::vector<AccessibleItem> items;
  {
    const std::lock_guard lock(shared.mutex);
    items = std::move(shared.pending);
    shared.update_scheduled = false;
  }
  take_in(shared, items);
  return G_SOURCE_REMOVE;
}

gboolean quit_loop(gpointer data) {
  g_main_loop_quit(static_cast<Shared*>(data)->loop);
  return G_SOURCE_REMOVE;
}

// Always queued for the ATK thread's loop, never run on the calling thread (as
// g_main_context_invoke would when nobody owns the context yet).
void queue_for_loop(GSourceFunc call, Shared* shared) {
  GSource* source = g_idle_source_new();
  g_source_set_callback(source, call, shared, nullptr);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

// The bridge's warnings (no registry, a bus that went away) are for a developer of a toolkit,
// not for the player's terminal.
void quiet(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// Only a session that has a bus: without one, libdbus would start a bus of its own for the X
// display (its autolaunch), which outlives the launcher. NO_AT_BRIDGE=1 is the desktop's way
// to say no tool is wanted.
bool has_session_bus() {
  if (const char* off = std::getenv("NO_AT_BRIDGE"); off != nullptr && std::atoi(off) == 1)
    return false;
  for (const char* name : {"AT_SPI_BUS_ADDRESS", "DBUS_SESSION_BUS_ADDRESS"})
    if (const char* address = std::getenv(name); address != nullptr && *address != '\0')
      return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  struct stat status {};
  const std::string bus = std::string(runtime) + "/bus";
  return ::stat(bus.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

void mark_finished(Shared& shared) {
  const std::lock_guard lock(shared.mutex);
  shared.finished = true;
  shared.finished_changed.notify_all();
}

void serve(const std::shared_ptr<Shared>& shared) {
  GMainContext* context = g_main_context_default();
  if (!g_main_context_acquire(context)) {
    mark_finished(*shared);
    return;
  }
  for (const char* domain : {"dbind", "atk-bridge", "Atk"})
    g_log_set_handler(domain,
                      static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL |
                                                  G_LOG_LEVEL_MESSAGE),
                      quiet, nullptr);
  shared->loop = g_main_loop_new(context, FALSE);

  auto* util = static_cast<AtkUtilClass*>(g_type_class_ref(ATK_TYPE_UTIL));
  util->get_root = get_root;
  util->get_toolkit_name = toolkit_name;
  util->get_toolkit_version = toolkit_version;

  shared->root = make_node(*shared, vendrel_accessible_get_type(), ATK_ROLE_APPLICATION);
  atk_object_set_name(shared->root->object, shared->title.c_str());
  shared->frame = make_node(*shared, vendrel_frame_get_type(), ATK_ROLE_FRAME);
  atk_object_set_name(shared->frame->object, shared->title.c_str());
  shared->frame->parent = shared->root.get();
  atk_object_set_parent(shared->frame->object, shared->root->object);
  shared->root->children.push_back(shared->frame.get());
  current = shared.get();

  shared->bridge = atk_bridge_adaptor_init(nullptr, nullptr) == 0;
  if (shared->bridge) {
    g_signal_emit_by_name(shared->frame->object, "create");
    g_signal_emit_by_name(shared->frame->object, "activate");
    g_main_loop_run(shared->loop);
    atk_bridge_adaptor_cleanup();
  }

  current = nullptr;
  std::map<std::string, std::unique_ptr<Node>> items = std::move(shared->items);
  for (auto& [id, node] : items) drop_node(std::move(node));
  drop_node(std::move(shared->frame));
  drop_node(std::move(shared->root));
  g_main_loop_unref(shared->loop);
  shared->loop = nullptr;
  g_main_context_release(context);
  mark_finished(*shared);
}

}  // namespace

struct AccessibleWindow::State {
  std::shared_ptr<Shared> shared;
  std::thread thread;
  std::vector<AccessibleItem> published;  // window thread's copy of the last list handed over
  bool serving = false;
};

AccessibleWindow::AccessibleWindow(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<AccessibleWindow> AccessibleWindow::open(std::uintptr_t, std::string title,
                                                         std::function<void()> wake) {
  auto state = std::make_unique<State>();
  state->shared = std::make_shared<Shared>();
  state->shared->wake = std::move(wake);
  state->shared->title = std::move(title);
  // One tree a process: the ATK root is process-wide.
  static std::mutex once_mutex;
  static bool opened = false;
  const std::lock_guard lock(once_mutex);
  if (has_session_bus() && !opened) {
    opened = true;
    state->serving = true;
    state->thread = std::thread([shared = state->shared] { serve(shared); });
  }
  return std::unique_ptr<AccessibleWindow>(new AccessibleWindow(std::move(state)));
}

AccessibleWindow::~AccessibleWindow() {
  if (!state_->serving) return;
  Shared& shared = *state_->shared;
  queue_for_loop(quit_loop, &shared);
  std::unique_lock lock(shared.mutex);
  shared.closed = true;
  // A bus that does not answer holds the bridge's start-up in its calls' time-out; the window
  // closes all the same, and the thread ends on its own (it keeps what it uses alive).
  if (shared.finished_changed.wait_for(lock, std::chrono::seconds(2),
                                       [&shared] { return shared.finished; })) {
    lock.unlock();
    state_->thread.join();
  } else {
    lock.unlock();
    state_->thread.detach();
  }
}

void AccessibleWindow::publish(std::vector<AccessibleItem> items) {
  if (!state_->serving || items == state_->published) return;
  state_->published = items;
  Shared& shared = *state_->shared;
  bool schedule = false;
  {
    const std::lock_guard lock(shared.mutex);
    shared.pending = std::move(items);
    schedule = !shared.update_scheduled;
    shared.update_scheduled = true;
  }
  if (schedule) queue_for_loop(apply_pending, &shared);
}

std::vector<std::string> AccessibleWindow::take_actions() {
  const std::lock_guard lock(state_->shared->mutex);
  return std::exchange(state_->shared->actions, {});
}

}  // namespace vendrel::platform
