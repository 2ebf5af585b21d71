// A screen reader's view of a window, for the tests: reads the window's objects through
// Microsoft Active Accessibility from its own process, as Windows screen readers do, and does
// what the command line asks, step by step.
//
//   accessibility_reader (--class NAME | --title TEXT) STEP...
//
//   tree            prints the client object and every object under it, one line each
//   wait TEXT       reads the tree again until a line holds TEXT, then prints that tree
//   press NAME      does the default action of the first object named NAME
//   focus           prints the object that has the keyboard focus
//   hit X Y         prints the deepest object at the client point X, Y
//   check           walks the tree every way a client can (enumeration, child indexes,
//                   navigation, parents, event ids) and fails where two ways disagree
//   listen          starts hearing the window's events
//   heard KIND TEXT waits for an event KIND (focus, name, state, value, show, hide, reorder)
//                   whose object's line holds TEXT
//   hold            keeps the client object it reads now
//   gone            waits until the kept object fails, as it does once the window is gone
//
// A line: the role, the name in quotes, value="..." when there is one, the states, and
// "at X,Y WxH" in client pixels. Every wait ends after --timeout seconds (default 60). Exits 0
// when every step succeeded; otherwise prints why to standard error and exits 1.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <oleacc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/wide.h"

namespace {

using vendrel::platform::utf8_from_wide;
using vendrel::platform::wide_from_utf8;

// A COM pointer that releases what it holds.
template <typename T>
class Com {
 public:
  Com() = default;
  explicit Com(T* raw) : raw_(raw) {}
  Com(const Com& other) : raw_(other.raw_) {
    if (raw_ != nullptr) raw_->AddRef();
  }
  Com& operator=(Com other) {
    std::swap(raw_, other.raw_);
    return *this;
  }
  ~Com() {
    if (raw_ != nullptr) raw_->Release();
  }
  T* get() const { return raw_; }
  T* operator->() const { return raw_; }
  T** out() {
    *this = Com();
    return &raw_;
  }
  explicit operator bool() const { return raw_ != nullptr; }

 private:
  T* raw_ = nullptr;
};

// An object as MSAA names it: an interface and a child id on it.
struct Node {
  Com<IAccessible> object;
  long child = CHILDID_SELF;
};

VARIANT id_of(long child) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = child;
  return v;
}

struct Failure {
  std::string why;
};

std::string hresult_text(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08lx", static_cast<unsigned long>(result));
  return text;
}

void require(HRESULT result, const std::string& what) {
  if (FAILED(result)) throw Failure{what + " failed: " + hresult_text(result)};
}

HWND window = nullptr;
double timeout_seconds = 60;

std::string take_bstr(BSTR text) {
  if (text == nullptr) return {};
  std::string out = utf8_from_wide(std::wstring_view(text, SysStringLen(text)));
  SysFreeString(text);
  return out;
}

// A node for what a call handed back: an object, or a child id on `from`.
std::optional<Node> node_from(const VARIANT& v, const Node& from) {
  if (v.vt == VT_DISPATCH && v.pdispVal != nullptr) {
    Node node;
    const HRESULT asked = v.pdispVal->QueryInterface(__uuidof(IAccessible),
                                                     reinterpret_cast<void**>(node.object.out()));
    v.pdispVal->Release();
    require(asked, "IDispatch to IAccessible");
    return node;
  }
  if (v.vt == VT_I4) {
    if (v.lVal == CHILDID_SELF) return from;
    Node node{from.object, v.lVal};
    // A child with an object of its own is read through that object.
    IDispatch* dispatch = nullptr;
    if (from.object->get_accChild(id_of(v.lVal), &dispatch) == S_OK && dispatch != nullptr) {
      VARIANT object;
      VariantInit(&object);
      object.vt = VT_DISPATCH;
      object.pdispVal = dispatch;
      return node_from(object, from);
    }
    return node;
  }
  return std::nullopt;
}

const char* role_name(long role) {
  switch (role) {
    case ROLE_SYSTEM_PUSHBUTTON:
      return "push button";
    case ROLE_SYSTEM_RADIOBUTTON:
      return "radio button";
    case ROLE_SYSTEM_CHECKBUTTON:
      return "check button";
    case ROLE_SYSTEM_COMBOBOX:
      return "combo box";
    case ROLE_SYSTEM_STATICTEXT:
      return "static text";
    case ROLE_SYSTEM_TEXT:
      return "editable text";
    case ROLE_SYSTEM_PROGRESSBAR:
      return "progress bar";
    case ROLE_SYSTEM_DIALOG:
      return "dialog";
    case ROLE_SYSTEM_CLIENT:
      return "client";
    case ROLE_SYSTEM_WINDOW:
      return "window";
    default:
      return nullptr;
  }
}

std::string name_of(const Node& node) {
  BSTR name = nullptr;
  require(node.object->get_accName(id_of(node.child), &name), "get_accName");
  return take_bstr(name);
}

std::string line_of(const Node& node) {
  const VARIANT self = id_of(node.child);
  std::string line;
  VARIANT role;
  VariantInit(&role);
  require(node.object->get_accRole(self, &role), "get_accRole");
  const char* role_text = role.vt == VT_I4 ? role_name(role.lVal) : nullptr;
  line += role_text != nullptr ? role_text : "role " + std::to_string(role.lVal);
  VariantClear(&role);
  line += " \"" + name_of(node) + "\"";
  BSTR value = nullptr;
  if (node.object->get_accValue(self, &value) == S_OK)
    line += " value=\"" + take_bstr(value) + "\"";
  VARIANT state;
  VariantInit(&state);
  require(node.object->get_accState(self, &state), "get_accState");
  const long flags = state.vt == VT_I4 ? state.lVal : 0;
  const std::pair<long, const char*> names[] = {{STATE_SYSTEM_FOCUSABLE, "focusable"},
                                                {STATE_SYSTEM_FOCUSED, "focused"},
                                                {STATE_SYSTEM_UNAVAILABLE, "unavailable"},
                                                {STATE_SYSTEM_CHECKED, "checked"},
                                                {STATE_SYSTEM_READONLY, "readonly"}};
  for (const auto& [flag, text] : names)
    if (flags & flag) line += std::string(" ") + text;
  long left = 0, top = 0, width = 0, height = 0;
  require(node.object->accLocation(&left, &top, &width, &height, self), "accLocation");
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  line += " at " + std::to_string(left - origin.x) + "," + std::to_string(top - origin.y) + " " +
          std::to_string(width) + "x" + std::to_string(height);
  return line;
}

std::vector<Node> children_of(const Node& node) {
  if (node.child != CHILDID_SELF) return {};
  long count = 0;
  require(node.object->get_accChildCount(&count), "get_accChildCount");
  std::vector<VARIANT> found(static_cast<std::size_t>(count));
  long obtained = 0;
  if (count > 0)
    require(AccessibleChildren(node.object.get(), 0, count, found.data(), &obtained),
            "AccessibleChildren");
  if (obtained != count)
    throw Failure{"AccessibleChildren gave " + std::to_string(obtained) + " of " +
                  std::to_string(count) + " children"};
  std::vector<Node> children;
  for (VARIANT& v : found) {
    auto child = node_from(v, node);
    if (!child) throw Failure{"AccessibleChildren gave a child of no kind"};
    children.push_back(std::move(*child));
  }
  return children;
}

void walk(const Node& node, int depth, const std::function<void(const Node&, int)>& visit) {
  visit(node, depth);
  for (const Node& child : children_of(node)) walk(child, depth + 1, visit);
}

Node client() {
  Node node;
  require(
      AccessibleObjectFromWindow(window, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                 reinterpret_cast<void**>(node.object.out())),
      "AccessibleObjectFromWindow");
  return node;
}

std::string tree_text() {
  std::string text;
  walk(client(), 0, [&](const Node& node, int depth) {
    text += std::string(static_cast<std::size_t>(depth) * 2, ' ') + line_of(node) + "\n";
  });
  return text;
}

void print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

using Clock = std::chrono::steady_clock;

Clock::time_point deadline() {
  return Clock::now() + std::chrono::milliseconds(static_cast<long long>(timeout_seconds * 1000));
}

// Lets this thread's messages through (the events heard arrive as messages) for a moment.
void pump(DWORD milliseconds) {
  MsgWaitForMultipleObjects(0, nullptr, FALSE, milliseconds, QS_ALLINPUT);
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

// What `read` reads, read again while the window changes under the reader (an object that
// leaves the window as it is read fails, as it would for a screen reader), until the wait's end.
template <typename Read>
auto settled(const Read& read) -> decltype(read()) {
  const auto until = deadline();
  for (;;) {
    try {
      return read();
    } catch (const Failure&) {
      if (Clock::now() > until) throw;
      pump(50);
    }
  }
}

std::optional<Node> find_named(const Node& root, const std::string& name) {
  std::optional<Node> found;
  walk(root, 0, [&](const Node& node, int) {
    if (!found && name_of(node) == name) found = node;
  });
  return found;
}

// -- events --------------------------------------------------------------------------------

struct Heard {
  DWORD event;
  LONG object;
  LONG child;
};
std::vector<Heard> heard;

void CALLBACK on_event(HWINEVENTHOOK, DWORD event, HWND from, LONG object, LONG child, DWORD,
                       DWORD) {
  if (from == window) heard.push_back({event, object, child});
}

DWORD event_named(const std::string& kind) {
  if (kind == "focus") return EVENT_OBJECT_FOCUS;
  if (kind == "name") return EVENT_OBJECT_NAMECHANGE;
  if (kind == "state") return EVENT_OBJECT_STATECHANGE;
  if (kind == "value") return EVENT_OBJECT_VALUECHANGE;
  if (kind == "show") return EVENT_OBJECT_SHOW;
  if (kind == "hide") return EVENT_OBJECT_HIDE;
  if (kind == "reorder") return EVENT_OBJECT_REORDER;
  throw Failure{"no event kind " + kind};
}

// The object an event names, as a screen reader finds it.
std::optional<Node> object_of(const Heard& event) {
  IAccessible* object = nullptr;
  VARIANT child;
  VariantInit(&child);
  if (FAILED(AccessibleObjectFromEvent(window, static_cast<DWORD>(event.object),
                                       static_cast<DWORD>(event.child), &object, &child)) ||
      object == nullptr)
    return std::nullopt;
  Node from{Com<IAccessible>(object), CHILDID_SELF};
  return node_from(child, from);
}

// -- the structure check ---------------------------------------------------------------------

bool same_object(const Node& a, const Node& b) {
  if (a.child != b.child) return false;
  Com<IUnknown> ua;
  Com<IUnknown> ub;
  a.object->QueryInterface(__uuidof(IUnknown), reinterpret_cast<void**>(ua.out()));
  b.object->QueryInterface(__uuidof(IUnknown), reinterpret_cast<void**>(ub.out()));
  return ua.get() == ub.get();
}

void check_structure(const Node& node, const std::optional<Node>& parent) {
  const std::string here = line_of(node);
  const std::vector<Node> children = children_of(node);
  for (std::size_t i = 0; i < children.size(); ++i) {
    const Node& child = children[i];
    const std::string what = "child " + std::to_string(i + 1) + " of " + here;
    // By index, as clients without enumeration read it.
    IDispatch* dispatch = nullptr;
    require(node.object->get_accChild(id_of(static_cast<long>(i + 1)), &dispatch), what);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_DISPATCH;
    v.pdispVal = dispatch;
    const auto by_index = node_from(v, node);
    if (!by_index || !same_object(*by_index, child))
      throw Failure{what + ": get_accChild gives another object than the enumeration"};
    if (name_of(node.child == CHILDID_SELF ? Node{node.object, static_cast<long>(i + 1)} : node) !=
        name_of(child))
      throw Failure{what + ": its name read through its parent differs"};
    // Navigation walks the same children in the same order.
    VARIANT step;
    VariantInit(&step);
    const HRESULT moved =
        i == 0 ? node.object->accNavigate(NAVDIR_FIRSTCHILD, id_of(CHILDID_SELF), &step)
               : children[i - 1].object->accNavigate(NAVDIR_NEXT, id_of(CHILDID_SELF), &step);
    require(moved, what + ": accNavigate");
    const auto navigated = node_from(step, node);
    if (!navigated || !same_object(*navigated, child))
      throw Failure{what + ": accNavigate reaches another object"};
    // Its parent is this object.
    IDispatch* up = nullptr;
    require(child.object->get_accParent(&up), what + ": get_accParent");
    VARIANT u;
    VariantInit(&u);
    u.vt = VT_DISPATCH;
    u.pdispVal = up;
    const auto up_node = node_from(u, node);
    if (!up_node || !same_object(*up_node, node))
      throw Failure{what + ": get_accParent names another object"};
    check_structure(child, node);
  }
  if (!children.empty()) {
    VARIANT past;
    VariantInit(&past);
    if (children.back().object->accNavigate(NAVDIR_NEXT, id_of(CHILDID_SELF), &past) != S_FALSE)
      throw Failure{"the last child of " + here + " has a next sibling"};
    VARIANT last;
    VariantInit(&last);
    require(node.object->accNavigate(NAVDIR_LASTCHILD, id_of(CHILDID_SELF), &last),
            "NAVDIR_LASTCHILD of " + here);
    const auto last_node = node_from(last, node);
    if (!last_node || !same_object(*last_node, children.back()))
      throw Failure{"NAVDIR_LASTCHILD of " + here + " is not its last child"};
  }
  if (!parent) {
    IDispatch* frame = nullptr;
    require(node.object->get_accParent(&frame), "the client's get_accParent");
    if (frame == nullptr) throw Failure{"the client has no parent"};
    frame->Release();
  }
}

// -- the steps -------------------------------------------------------------------------------

void run(std::vector<std::string> steps) {
  Com<IAccessible> held;
  std::optional<HWINEVENTHOOK> hook;
  std::size_t at = 0;
  const auto next = [&](const char* what) -> std::string {
    if (at >= steps.size()) throw Failure{std::string("missing ") + what};
    return steps[at++];
  };
  while (at < steps.size()) {
    const std::string step = next("step");
    if (step == "tree") {
      print(settled(tree_text));
    } else if (step == "wait") {
      const std::string text = next("text to wait for");
      const auto until = deadline();
      std::string last;
      for (;;) {
        last = settled(tree_text);
        if (last.find(text) != std::string::npos) break;
        if (Clock::now() > until)
          throw Failure{"no line holds \"" + text + "\"; the tree:\n" + last};
        pump(50);
      }
      print(last);
    } else if (step == "press") {
      const std::string name = next("name");
      const auto node = settled([&] { return find_named(client(), name); });
      if (!node) throw Failure{"no object is named \"" + name + "\""};
      require(node->object->accDoDefaultAction(id_of(node->child)),
              "accDoDefaultAction on \"" + name + "\"");
      print("pressed \"" + name + "\"\n");
    } else if (step == "focus") {
      print(settled([] {
        const Node root = client();
        VARIANT focus;
        VariantInit(&focus);
        require(root.object->get_accFocus(&focus), "get_accFocus");
        const auto node = node_from(focus, root);
        return node ? "focus: " + line_of(*node) + "\n" : std::string("focus: none\n");
      }));
    } else if (step == "hit") {
      POINT point{std::atoi(next("x").c_str()), 0};
      point.y = std::atoi(next("y").c_str());
      ClientToScreen(window, &point);
      Node node = client();
      std::string found = "none";
      for (int depth = 0; depth < 16; ++depth) {
        VARIANT hit;
        VariantInit(&hit);
        require(node.object->accHitTest(point.x, point.y, &hit), "accHitTest");
        if (hit.vt == VT_EMPTY) break;
        const auto under = node_from(hit, node);
        if (!under) throw Failure{"accHitTest gave a result of no kind"};
        found = line_of(*under);
        if (same_object(*under, node) || under->child != CHILDID_SELF) break;
        node = *under;
      }
      print("hit: " + found + "\n");
    } else if (step == "check") {
      settled([] { check_structure(client(), std::nullopt); });
      print("structure agrees\n");
    } else if (step == "listen") {
      DWORD process = 0;
      GetWindowThreadProcessId(window, &process);
      hook = SetWinEventHook(EVENT_MIN, EVENT_MAX, nullptr, on_event, process, 0,
                             WINEVENT_OUTOFCONTEXT);
      if (*hook == nullptr) throw Failure{"SetWinEventHook failed"};
      print("listening\n");
    } else if (step == "heard") {
      const DWORD kind = event_named(next("event kind"));
      const std::string text = next("text");
      const auto until = deadline();
      // Events of the kind that name something else stay for the steps after this one.
      std::size_t seen = 0;
      std::string lines;
      std::string line;
      for (;;) {
        for (; seen < heard.size(); ++seen) {
          if (heard[seen].event != kind) continue;
          // An object may have left the window since its event.
          line = "(gone)";
          try {
            if (const auto object = object_of(heard[seen])) line = line_of(*object);
          } catch (const Failure&) {
          }
          lines += "  " + line + "\n";
          if (line.find(text) != std::string::npos) break;
        }
        if (seen < heard.size()) {
          heard.erase(heard.begin() + static_cast<std::ptrdiff_t>(seen));
          print("heard: " + line + "\n");
          break;
        }
        if (Clock::now() > until)
          throw Failure{"no such event names an object with \"" + text + "\"; heard:\n" + lines};
        pump(50);
      }
    } else if (step == "hold") {
      held = client().object;
      print("holding \"" + name_of(Node{held, CHILDID_SELF}) + "\"\n");
    } else if (step == "gone") {
      if (!held) throw Failure{"nothing held"};
      const auto until = deadline();
      for (;;) {
        BSTR name = nullptr;
        const HRESULT result = held->get_accName(id_of(CHILDID_SELF), &name);
        if (FAILED(result)) break;
        SysFreeString(name);
        if (Clock::now() > until) throw Failure{"the held object still answers"};
        pump(50);
      }
      print("the held object fails\n");
    } else {
      throw Failure{"no step " + step};
    }
  }
  if (hook) UnhookWinEvent(*hook);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring window_class;
  std::wstring title;
  std::vector<std::string> steps;
  for (int i = 1; i < argc; ++i) {
    const std::wstring argument = argv[i];
    if (argument == L"--class" && i + 1 < argc) {
      window_class = argv[++i];
    } else if (argument == L"--title" && i + 1 < argc) {
      title = argv[++i];
    } else if (argument == L"--timeout" && i + 1 < argc) {
      timeout_seconds = std::wcstod(argv[++i], nullptr);
    } else {
      steps.push_back(utf8_from_wide(argument));
    }
  }
  // The lines as written, without carriage returns.
  _setmode(_fileno(stdout), _O_BINARY);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  int code = 0;
  try {
    const auto until = deadline();
    while ((window = FindWindowW(window_class.empty() ? nullptr : window_class.c_str(),
                                 title.empty() ? nullptr : title.c_str())) == nullptr) {
      if (Clock::now() > until)
        throw Failure{"no window of class \"" + utf8_from_wide(window_class) + "\" titled \"" +
                      utf8_from_wide(title) + "\""};
      pump(50);
    }
    run(std::move(steps));
  } catch (const Failure& failure) {
    std::fprintf(stderr, "%s\n", failure.why.c_str());
    code = 1;
  }
  CoUninitialize();
  return code;
}
