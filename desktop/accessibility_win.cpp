// Microsoft Active Accessibility for the launcher's window. The window's client area answers
// WM_GETOBJECT with an IAccessible of its own; every described control is a child object of
// it, or of the dialog it sits in. Screen readers reach the objects from another process
// through COM's marshalling, on this window thread's apartment: their calls arrive while the
// frame loop dispatches messages, so they read the list published last.
//
// Child ids follow MSAA's two conventions at once: a positive id is the n-th child of the
// object asked (what clients walking the tree use), a negative id names one control anywhere
// in the window (what events carry, since AccessibleObjectFromEvent asks the window's client
// object for it). A control keeps its negative id while it stays on screen.
#include <windows.h>

#include <commctrl.h>
#include <oleacc.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "desktop/accessibility.h"
#include "desktop/accessible_changes.h"
#include "platform/wide.h"

namespace vendrel::platform {

namespace {

struct Entry {
  AccessibleItem item;
  std::wstring name;
  std::wstring value;
  long number = 0;  // its event id is -number
  int parent = -1;  // a dialog's index, or -1 for the window's client
};

class Element;

// What the window and the objects handed to screen readers share. The objects may outlive the
// window: once `window` is null every call on them fails as disconnected.
struct Tree {
  std::mutex mutex;
  HWND window = nullptr;
  std::wstring title;
  std::vector<Entry> entries;
  std::unordered_map<long, std::size_t> index_of_number;
  // Numbers of the controls on screen, by id; a control that leaves gives up its number.
  std::unordered_map<std::string, long> number_of_id;
  long next_number = 1;
  // The number of what has the keyboard focus: the focused control, or else the dialog on top,
  // whose window the toolkit focuses even before a control in it is; 0 for neither.
  long focus = 0;
  // One object per control, made when a client first asks for it, each holding one reference
  // here, so that a client asking twice gets the same object.
  std::unordered_map<long, Element*> elements;
  Element* client = nullptr;  // the window's client object, one reference
  std::vector<std::string> actions;
  std::function<void()> wake;
};

constexpr long self = CHILDID_SELF;

long msaa_role(AccessibleRole role) {
  switch (role) {
    case AccessibleRole::button:
      return ROLE_SYSTEM_PUSHBUTTON;
    case AccessibleRole::radio_button:
      return ROLE_SYSTEM_RADIOBUTTON;
    case AccessibleRole::check_box:
      return ROLE_SYSTEM_CHECKBUTTON;
    case AccessibleRole::combo_box:
      return ROLE_SYSTEM_COMBOBOX;
    case AccessibleRole::text:
      return ROLE_SYSTEM_STATICTEXT;
    case AccessibleRole::editable_text:
      return ROLE_SYSTEM_TEXT;
    case AccessibleRole::progress_bar:
      return ROLE_SYSTEM_PROGRESSBAR;
    case AccessibleRole::dialog:
      return ROLE_SYSTEM_DIALOG;
  }
  return ROLE_SYSTEM_STATICTEXT;
}

// The names Windows' own controls give their default actions.
const wchar_t* default_action_name(const AccessibleItem& item) {
  switch (item.role) {
    case AccessibleRole::button:
      return L"Press";
    case AccessibleRole::radio_button:
      return L"Check";
    case AccessibleRole::check_box:
      return item.checked ? L"Uncheck" : L"Check";
    case AccessibleRole::combo_box:
      return L"Open";
    default:
      return nullptr;
  }
}

long msaa_state(const AccessibleItem& item) {
  long state = 0;
  if (is_pressable(item.role) || item.role == AccessibleRole::editable_text)
    state |= STATE_SYSTEM_FOCUSABLE;
  if (item.role == AccessibleRole::text || item.role == AccessibleRole::progress_bar)
    state |= STATE_SYSTEM_READONLY;
  if (!item.enabled) state |= STATE_SYSTEM_UNAVAILABLE;
  if (item.checked) state |= STATE_SYSTEM_CHECKED;
  return state;
}

BSTR make_bstr(const std::wstring& text) {
  return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

// The container chain of each item, with containers that are not dialogs of the list, and
// chains that loop, taken as the window itself.
std::vector<int> parents_of(const std::vector<AccessibleItem>& items) {
  const int count = static_cast<int>(items.size());
  std::vector<int> parents(items.size(), -1);
  for (int i = 0; i < count; ++i) {
    int steps = 0;
    int at = i;
    bool sound = true;
    while (items[static_cast<std::size_t>(at)].container != -1) {
      const int up = items[static_cast<std::size_t>(at)].container;
      if (up < 0 || up >= count ||
          items[static_cast<std::size_t>(up)].role != AccessibleRole::dialog || ++steps > count) {
        sound = false;
        break;
      }
      at = up;
    }
    if (sound) parents[static_cast<std::size_t>(i)] = items[static_cast<std::size_t>(i)].container;
  }
  return parents;
}

class Element final : public IAccessible, public IEnumVARIANT {
 public:
  // `number` 0 is the window's client.
  Element(std::shared_ptr<Tree> tree, long number) : tree_(std::move(tree)), number_(number) {}

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (id == __uuidof(IUnknown) || id == __uuidof(IDispatch) || id == __uuidof(IAccessible)) {
      *out = static_cast<IAccessible*>(this);
    } else if (id == __uuidof(IEnumVARIANT)) {
      *out = static_cast<IEnumVARIANT*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  // IDispatch: screen readers call the interface directly; late binding is not offered.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info != nullptr) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    return E_NOTIMPL;
  }

  // IAccessible
  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override {
    if (parent == nullptr) return E_POINTER;
    *parent = nullptr;
    HWND window = nullptr;
    {
      std::lock_guard lock(tree_->mutex);
      const Entry* entry = nullptr;
      if (const HRESULT found = resolve_self(entry); FAILED(found)) return found;
      if (entry != nullptr) {
        *parent = element_at(entry->parent);
        return S_OK;
      }
      window = tree_->window;
    }
    // The client's parent is the window with its frame, which the system describes.
    return AccessibleObjectFromWindow(window, static_cast<DWORD>(OBJID_WINDOW), __uuidof(IDispatch),
                                      reinterpret_cast<void**>(parent));
  }

  HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    std::lock_guard lock(tree_->mutex);
    const Entry* entry = nullptr;
    if (const HRESULT found = resolve_self(entry); FAILED(found)) return found;
    *count = static_cast<long>(children(own_index(entry)).size());
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    std::lock_guard lock(tree_->mutex);
    int index = -1;
    if (const HRESULT found = resolve(child, index); FAILED(found)) return found;
    if (index < 0) return E_INVALIDARG;
    *out = element_at(index);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
    if (name == nullptr) return E_POINTER;
    *name = nullptr;
    std::lock_guard lock(tree_->mutex);
    int index = -1;
    if (const HRESULT found = resolve(child, index); FAILED(found)) return found;
    const std::wstring& text = index < 0 ? tree_->title : entry(index).name;
    *name = make_bstr(text);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
    if (value == nullptr) return E_POINTER;
    *value = nullptr;
    std::lock_guard lock(tree_->mutex);
    int index = -1;
    if (const HRESULT found = resolve(child, index); FAILED(found)) return found;
    if (index < 0 || entry(index).value.empty()) return S_FALSE;
    *value = make_bstr(entry(index).value);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* text) override {
    return nothing_to_say(child, text);
  }
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* text) override {
    return nothing_to_say(child, text);
  }
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, long* topic) override {
    if (topic != nullptr) *topic = 0;
    return nothing_to_say(child, file);
  }
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* text) override {
    return nothing_to_say(child, text);
  }

  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
    if (role == nullptr) return E_POINTER;
    VariantInit(role);
    std::lock_guard lock(tree_->mutex);
    int index = -1;
    if (const HRESULT found = resolve(child, index); FAILED(found)) return found;
    role->vt = VT_I4;
    role->lVal = index < 0 ? ROLE_SYSTEM_CLIENT : msaa_role(entry(index).item.role);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
    if (state == nullptr) return E_POINTER;
    VariantInit(state);
    std::lock_guard lock(tree_->mutex);
    int index = -1;
    if (const HRESULT found = resolve(child, index); FAILED(found)) return found;
    state->vt = VT_I4;
    if (index >= 0) {
      state->lVal = msaa_state(entry(index).item);
      if (entry(index).number == tree_->focus) state->lVal |= STATE_SYSTEM_FOCUSED;
    } else {
      state->lVal = STATE_SYSTEM_FOCUSABLE;
      if (window_has_focus()) state->lVal |= STATE_SYSTEM_FOCUSED;
    }
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* focus) override {
    if (focus == nullptr) return E_POINTER;
    VariantInit(focus);
    std::lock_guard lock(tree_->mutex);
    const Entry* own = nullptr;
    if (const HRESULT found = resolve_self(own); FAILED(found)) return found;
    const int root = own_index(own);
    const auto focused = tree_->index_of_number.find(tree_->focus);
    const int at = focused == tree_->index_of_number.end() ? -1 : static_cast<int>(focused->second);
    if (at >= 0 && at != root && inside(at, root)) {
      focus->vt = VT_DISPATCH;
      focus->pdispVal = element_at(at);
    } else if (at >= 0 ? at == root : root == -1 && window_has_focus()) {
      focus->vt = VT_I4;
      focus->lVal = self;
    }
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* selection) override {
    if (selection == nullptr) return E_POINTER;
    VariantInit(selection);
    std::lock_guard lock(tree_->mutex);
    const Entry* own = nullptr;
    return resolve_self(own);
  }

  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
    if (action == nullptr) return E_POINTER;
    *action = nullptr;
    std::lock_guard lock(tree_->mutex);
    int index = -1;
    if (const HRESULT found = resolve(child, index); FAILED(found)) return found;
    const wchar_t* text = index < 0 ? nullptr : default_action_name(entry(index).item);
    if (text == nullptr) return S_FALSE;
    *action = SysAllocString(text);
    return S_OK;
  }

  // Moving the keyboard focus is the window's own business; only pressing is offered.
  HRESULT STDMETHODCALLTYPE accSelect(long, VARIANT) override { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height,
                                        VARIANT child) override {
    if (left == nullptr || top == nullptr || width == nullptr || height == nullptr)
      return E_POINTER;
    *left = *top = *width = *height = 0;
    std::lock_guard lock(tree_->mutex);
    int index = -1;
    if (const HRESULT found = resolve(child, index); FAILED(found)) return found;
    POINT origin{0, 0};
    ClientToScreen(tree_->window, &origin);
    if (index < 0) {
      RECT client{};
      GetClientRect(tree_->window, &client);
      *left = origin.x;
      *top = origin.y;
      *width = client.right - client.left;
      *height = client.bottom - client.top;
    } else {
      const AccessibleItem& item = entry(index).item;
      *left = origin.x + item.x;
      *top = origin.y + item.y;
      *width = item.width;
      *height = item.height;
    }
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* end) override {
    if (end == nullptr) return E_POINTER;
    VariantInit(end);
    std::lock_guard lock(tree_->mutex);
    int index = -1;
    if (const HRESULT found = resolve(start, index); FAILED(found)) return found;
    int to = -2;
    switch (direction) {
      case NAVDIR_FIRSTCHILD:
      case NAVDIR_LASTCHILD: {
        const Entry* own = nullptr;
        if (const HRESULT found = resolve_self(own); FAILED(found)) return found;
        if (index != own_index(own)) return E_INVALIDARG;
        const std::vector<int> kids = children(index);
        if (!kids.empty()) to = direction == NAVDIR_FIRSTCHILD ? kids.front() : kids.back();
        break;
      }
      case NAVDIR_NEXT:
      case NAVDIR_PREVIOUS: {
        if (index < 0) break;  // the client has no siblings of its own here
        const std::vector<int> siblings = children(entry(index).parent);
        const auto at = std::find(siblings.begin(), siblings.end(), index);
        if (direction == NAVDIR_NEXT && at + 1 < siblings.end()) to = *(at + 1);
        if (direction == NAVDIR_PREVIOUS && at > siblings.begin()) to = *(at - 1);
        break;
      }
      default:
        return E_NOTIMPL;  // the spatial directions
    }
    if (to == -2) return S_FALSE;
    end->vt = VT_DISPATCH;
    end->pdispVal = element_at(to);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE accHitTest(long x, long y, VARIANT* hit) override {
    if (hit == nullptr) return E_POINTER;
    VariantInit(hit);
    std::lock_guard lock(tree_->mutex);
    const Entry* own = nullptr;
    if (const HRESULT found = resolve_self(own); FAILED(found)) return found;
    POINT point{x, y};
    ScreenToClient(tree_->window, &point);
    RECT client{};
    GetClientRect(tree_->window, &client);
    const auto contains = [&](const AccessibleItem& item) {
      return point.x >= item.x && point.x < item.x + item.width && point.y >= item.y &&
             point.y < item.y + item.height;
    };
    if (own != nullptr ? !contains(own->item) : !PtInRect(&client, point)) return S_FALSE;
    // Later controls are drawn over earlier ones.
    const std::vector<int> kids = children(own_index(own));
    for (auto kid = kids.rbegin(); kid != kids.rend(); ++kid) {
      if (!contains(entry(*kid).item)) continue;
      hit->vt = VT_DISPATCH;
      hit->pdispVal = element_at(*kid);
      return S_OK;
    }
    hit->vt = VT_I4;
    hit->lVal = self;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
    std::function<void()> wake;
    {
      std::lock_guard lock(tree_->mutex);
      int index = -1;
      if (const HRESULT found = resolve(child, index); FAILED(found)) return found;
      if (index < 0 || !is_pressable(entry(index).item.role)) return DISP_E_MEMBERNOTFOUND;
      if (!entry(index).item.enabled) return E_FAIL;
      tree_->actions.push_back(entry(index).item.id);
      wake = tree_->wake;
    }
    if (wake) wake();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

  // IEnumVARIANT: the object's own children, which AccessibleChildren reads.
  HRESULT STDMETHODCALLTYPE Next(ULONG wanted, VARIANT* out, ULONG* fetched) override {
    if (fetched != nullptr) *fetched = 0;
    if (out == nullptr) return E_POINTER;
    std::lock_guard lock(tree_->mutex);
    const Entry* own = nullptr;
    if (const HRESULT found = resolve_self(own); FAILED(found)) return found;
    const std::vector<int> kids = children(own_index(own));
    ULONG given = 0;
    while (given < wanted && cursor_ < kids.size()) {
      VariantInit(&out[given]);
      out[given].vt = VT_DISPATCH;
      out[given].pdispVal = element_at(kids[cursor_]);
      ++given;
      ++cursor_;
    }
    if (fetched != nullptr) *fetched = given;
    return given == wanted ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    std::lock_guard lock(tree_->mutex);
    const Entry* own = nullptr;
    if (const HRESULT found = resolve_self(own); FAILED(found)) return found;
    const std::size_t total = children(own_index(own)).size();
    cursor_ = std::min<std::size_t>(total, cursor_ + count);
    return cursor_ < total || count == 0 ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    cursor_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT** out) override {
    if (out == nullptr) return E_POINTER;
    auto* copy = new Element(tree_, number_);
    copy->cursor_ = cursor_;
    *out = copy;
    return S_OK;
  }

 private:
  ~Element() = default;

  // Descriptions, help and shortcuts: the controls have none beyond their names.
  HRESULT nothing_to_say(const VARIANT& child, BSTR* text) {
    if (text == nullptr) return E_POINTER;
    *text = nullptr;
    std::lock_guard lock(tree_->mutex);
    int index = -1;
    if (const HRESULT found = resolve(child, index); FAILED(found)) return found;
    return S_FALSE;
  }

  // The rest runs with the tree's lock held.

  const Entry& entry(int index) const { return tree_->entries[static_cast<std::size_t>(index)]; }

  // This object's own entry, or nullptr for the window's client.
  HRESULT resolve_self(const Entry*& out) const {
    out = nullptr;
    if (tree_->window == nullptr) return CO_E_OBJNOTCONNECTED;
    if (number_ == 0) return S_OK;
    const auto found = tree_->index_of_number.find(number_);
    if (found == tree_->index_of_number.end()) return CO_E_OBJNOTCONNECTED;
    out = &tree_->entries[found->second];
    return S_OK;
  }

  int own_index(const Entry* own) const {
    return own == nullptr ? -1 : static_cast<int>(own - tree_->entries.data());
  }

  // The index `child` names from this object: -1 for the window's client.
  HRESULT resolve(const VARIANT& child, int& index) const {
    const Entry* own = nullptr;
    if (const HRESULT found = resolve_self(own); FAILED(found)) return found;
    if (child.vt != VT_I4) return E_INVALIDARG;
    if (child.lVal == self) {
      index = own_index(own);
      return S_OK;
    }
    if (child.lVal > 0) {
      const std::vector<int> kids = children(own_index(own));
      if (static_cast<std::size_t>(child.lVal) > kids.size()) return E_INVALIDARG;
      index = kids[static_cast<std::size_t>(child.lVal) - 1];
      return S_OK;
    }
    const auto found = tree_->index_of_number.find(-child.lVal);
    if (found == tree_->index_of_number.end()) return E_INVALIDARG;
    index = static_cast<int>(found->second);
    return S_OK;
  }

  std::vector<int> children(int parent) const {
    std::vector<int> kids;
    for (std::size_t i = 0; i < tree_->entries.size(); ++i)
      if (tree_->entries[i].parent == parent) kids.push_back(static_cast<int>(i));
    return kids;
  }

  bool inside(int index, int root) const {
    for (int at = index; at != -1; at = entry(at).parent)
      if (at == root) return true;
    return root == -1;
  }

  bool window_has_focus() const {
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    return GetGUIThreadInfo(GetWindowThreadProcessId(tree_->window, nullptr), &info) &&
           info.hwndFocus == tree_->window;
  }

  // The object for the entry at `index` (-1: the window's client), with a reference for the
  // caller.
  IDispatch* element_at(int index) const;

  std::shared_ptr<Tree> tree_;
  long number_;
  std::atomic<ULONG> references_{1};
  std::size_t cursor_ = 0;
};

}  // namespace

struct AccessibleWindow::State {
  std::shared_ptr<Tree> tree = std::make_shared<Tree>();
  HWND window = nullptr;
  bool subclassed = false;
  std::vector<AccessibleItem> published;

  ~State() { disconnect(); }

  // Takes the objects away from every client: they fail from now on, and clients in other
  // processes lose their connection. Window thread.
  void disconnect();
};

namespace {

IDispatch* Element::element_at(int index) const {
  if (index < 0) {
    tree_->client->AddRef();
    return static_cast<IAccessible*>(tree_->client);
  }
  const long number = entry(index).number;
  auto& slot = tree_->elements[number];
  if (slot == nullptr) slot = new Element(tree_, number);
  slot->AddRef();
  return static_cast<IAccessible*>(slot);
}

constexpr UINT_PTR subclass_id = 0x56414343;  // any constant of ours

LRESULT CALLBACK answer_window(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                               DWORD_PTR data) {
  auto* state = reinterpret_cast<AccessibleWindow::State*>(data);
  if (message == WM_GETOBJECT && static_cast<DWORD>(lparam) == static_cast<DWORD>(OBJID_CLIENT)) {
    Element* client = nullptr;
    {
      std::lock_guard lock(state->tree->mutex);
      client = state->tree->client;
    }
    // The same thread takes it away, so it cannot go between the lock and the call.
    if (client != nullptr)
      return LresultFromObject(__uuidof(IAccessible), wparam, static_cast<IAccessible*>(client));
  }
  if (message == WM_NCDESTROY) {
    // The window goes before its description: the objects go with it, once the window's own
    // procedure is done with the message (Wine's comctl32 frees its subclass records as the
    // last one goes, and would not find them for DefSubclassProc after).
    const LRESULT result = DefSubclassProc(window, message, wparam, lparam);
    state->disconnect();
    return result;
  }
  return DefSubclassProc(window, message, wparam, lparam);
}

enum class Change : unsigned char { show, hide, reorder, name, value, state, location, focus };

DWORD event_of(Change change) {
  switch (change) {
    case Change::show:
      return EVENT_OBJECT_SHOW;
    case Change::hide:
      return EVENT_OBJECT_HIDE;
    case Change::reorder:
      return EVENT_OBJECT_REORDER;
    case Change::name:
      return EVENT_OBJECT_NAMECHANGE;
    case Change::value:
      return EVENT_OBJECT_VALUECHANGE;
    case Change::state:
      return EVENT_OBJECT_STATECHANGE;
    case Change::location:
      return EVENT_OBJECT_LOCATIONCHANGE;
    case Change::focus:
      return EVENT_OBJECT_FOCUS;
  }
  return EVENT_OBJECT_REORDER;
}

struct Announcement {
  Change change;
  long child;  // as the event carries it: CHILDID_SELF or a control's negative id
};

// What has the keyboard focus in a list (see Tree::focus).
const Entry* focus_of(const std::vector<Entry>& entries) {
  for (const Entry& entry : entries)
    if (entry.item.focused) return &entry;
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry)
    if (entry->item.role == AccessibleRole::dialog) return &*entry;
  return nullptr;
}

// The ids of each container's children in order, by container id ("" for the window's client).
std::unordered_map<std::string, std::vector<std::string>> layout_of(
    const std::vector<Entry>& entries) {
  std::unordered_map<std::string, std::vector<std::string>> layout;
  for (const Entry& entry : entries) {
    const std::string container =
        entry.parent < 0 ? std::string() : entries[static_cast<std::size_t>(entry.parent)].item.id;
    layout[container].push_back(entry.item.id);
  }
  return layout;
}

}  // namespace

void AccessibleWindow::State::disconnect() {
  if (subclassed) {
    RemoveWindowSubclass(window, answer_window, subclass_id);
    subclassed = false;
  }
  std::vector<Element*> elements;
  {
    std::lock_guard lock(tree->mutex);
    tree->window = nullptr;
    tree->wake = nullptr;
    tree->entries.clear();
    tree->index_of_number.clear();
    for (const auto& [number, element] : tree->elements) elements.push_back(element);
    tree->elements.clear();
    if (tree->client != nullptr) elements.push_back(std::exchange(tree->client, nullptr));
  }
  for (Element* element : elements) {
    CoDisconnectObject(static_cast<IAccessible*>(element), 0);
    element->Release();
  }
}

AccessibleWindow::AccessibleWindow(std::unique_ptr<State> state) : state_(std::move(state)) {}
AccessibleWindow::~AccessibleWindow() = default;

std::unique_ptr<AccessibleWindow> AccessibleWindow::open(std::uintptr_t native_window,
                                                         std::string title,
                                                         std::function<void()> wake) {
  auto state = std::make_unique<State>();
  state->window = reinterpret_cast<HWND>(native_window);
  // Clients reach the objects through this thread's apartment, so their calls come in on the
  // window thread between frames. A thread already in another apartment still serves them.
  // The thread stays in it for good: under Wine 8 the process's last CoUninitialize crashes
  // releasing the COM libraries when a client still had one of our objects, marshalled as
  // IDispatch, as the window went (its disconnection leaves the apartment referenced), and a
  // screen reader may well have one.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  state->tree->title = wide_from_utf8(title);
  state->tree->wake = std::move(wake);
  if (IsWindow(state->window)) {
    state->tree->window = state->window;
    state->tree->client = new Element(state->tree, 0);
    state->subclassed = SetWindowSubclass(state->window, answer_window, subclass_id,
                                          reinterpret_cast<DWORD_PTR>(state.get()));
  }
  return std::unique_ptr<AccessibleWindow>(new AccessibleWindow(std::move(state)));
}

void AccessibleWindow::publish(std::vector<AccessibleItem> items) {
  State& state = *state_;
  if (items == state.published) return;
  HWND window = nullptr;
  std::vector<Announcement> announcements;
  std::vector<Element*> gone;
  {
    Tree& tree = *state.tree;
    std::lock_guard lock(tree.mutex);
    if (tree.window == nullptr) {
      state.published = std::move(items);
      return;
    }
    window = tree.window;
    // state.published holds tree.entries' items, index for index.
    const AccessibleChanges changes = accessible_changes(state.published, items);
    const std::vector<int> parents = parents_of(items);
    std::vector<Entry> entries;
    entries.reserve(items.size());
    std::unordered_map<std::string, long> numbers;
    for (std::size_t i = 0; i < items.size(); ++i) {
      Entry entry;
      entry.name = wide_from_utf8(items[i].name);
      entry.value = wide_from_utf8(items[i].value);
      entry.parent = parents[i];
      const auto known = tree.number_of_id.find(items[i].id);
      entry.number = known != tree.number_of_id.end() ? known->second : tree.next_number++;
      // An id given twice in one list is one control to a screen reader: the first.
      if (!numbers.emplace(items[i].id, entry.number).second) entry.number = tree.next_number++;
      entry.item = std::move(items[i]);
      entries.push_back(std::move(entry));
    }

    const Entry* was_focused = focus_of(tree.entries);
    const Entry* focused = focus_of(entries);
    for (const std::size_t removed : changes.removed) {
      const Entry& entry = tree.entries[removed];
      announcements.push_back({Change::hide, -entry.number});
      if (const auto element = tree.elements.find(entry.number); element != tree.elements.end()) {
        gone.push_back(element->second);
        tree.elements.erase(element);
      }
    }
    // In the list's order, as a reader walks it.
    auto added = changes.added.begin();
    const auto show_before = [&](std::size_t end) {
      for (; added != changes.added.end() && *added < end; ++added)
        announcements.push_back({Change::show, -entries[*added].number});
    };
    for (const AccessibleChanges::Kept& kept : changes.kept) {
      show_before(kept.after);
      const long child = -entries[kept.after].number;
      if (kept.name) announcements.push_back({Change::name, child});
      if (kept.value) announcements.push_back({Change::value, child});
      if (kept.enabled || kept.checked || kept.focused || kept.role)
        announcements.push_back({Change::state, child});
      if (kept.bounds) announcements.push_back({Change::location, child});
    }
    show_before(entries.size());
    // A container whose children changed, including one that lost all of them.
    const auto old_layout = layout_of(tree.entries);
    const auto new_layout = layout_of(entries);
    for (const auto& [container, ids] : new_layout) {
      const auto before = old_layout.find(container);
      if (before != old_layout.end() && before->second == ids) continue;
      announcements.push_back({Change::reorder, container.empty() ? self : -numbers.at(container)});
    }
    for (const auto& [container, ids] : old_layout) {
      if (!new_layout.contains(container) && (container.empty() || numbers.contains(container)))
        announcements.push_back(
            {Change::reorder, container.empty() ? self : -numbers.at(container)});
    }
    if (focused != nullptr &&
        (was_focused == nullptr || was_focused->item.id != focused->item.id)) {
      announcements.push_back({Change::focus, -focused->number});
    } else if (focused == nullptr && was_focused != nullptr &&
               (was_focused->item.role == AccessibleRole::dialog || was_focused->parent >= 0)) {
      // A dialog closed and left the focus to nothing in particular: the window has it again,
      // as it would when a dialog window of its own closes.
      announcements.push_back({Change::focus, self});
    }
    tree.focus = focused != nullptr ? focused->number : 0;

    tree.entries = std::move(entries);
    tree.index_of_number.clear();
    for (std::size_t i = 0; i < tree.entries.size(); ++i)
      tree.index_of_number.emplace(tree.entries[i].number, i);
    tree.number_of_id = std::move(numbers);
    state.published.clear();
    state.published.reserve(tree.entries.size());
    for (const Entry& entry : tree.entries) state.published.push_back(entry.item);
  }
  for (Element* element : gone) {
    CoDisconnectObject(static_cast<IAccessible*>(element), 0);
    element->Release();
  }
  // Outside the lock: a listening tool's in-process hook reads the objects during the call.
  for (const Announcement& announcement : announcements)
    NotifyWinEvent(event_of(announcement.change), window, OBJID_CLIENT, announcement.child);
}

std::vector<std::string> AccessibleWindow::take_actions() {
  std::lock_guard lock(state_->tree->mutex);
  return std::exchange(state_->tree->actions, {});
}

}  // namespace vendrel::platform
