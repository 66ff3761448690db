#pragma once
// Persistent objects and components: ownership, names, free notification and component state.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "exceptions.h"
#include "object.h"

class TFiler;
class TReader;
class TComponent;

// A set of up to 64 enumeration values (ordinals 0..63), the counterpart of a small set type.
template <class E>
class TSmallSet {
public:
  constexpr TSmallSet() = default;
  constexpr TSmallSet(std::initializer_list<E> items) {
    for (E e : items) FBits |= Bit(e);
  }
  constexpr bool Contains(E e) const { return (FBits & Bit(e)) != 0; }
  constexpr TSmallSet& Include(E e) { FBits |= Bit(e); return *this; }
  constexpr TSmallSet& Exclude(E e) { FBits &= ~Bit(e); return *this; }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr std::uint64_t Bits() const { return FBits; }
  static constexpr TSmallSet FromBits(std::uint64_t Bits) {
    TSmallSet s;
    s.FBits = Bits;
    return s;
  }
  constexpr TSmallSet operator+(TSmallSet o) const { TSmallSet r; r.FBits = FBits | o.FBits; return r; }
  constexpr TSmallSet operator-(TSmallSet o) const { TSmallSet r; r.FBits = FBits & ~o.FBits; return r; }
  constexpr TSmallSet operator*(TSmallSet o) const { TSmallSet r; r.FBits = FBits & o.FBits; return r; }
  constexpr TSmallSet operator+(E e) const { return *this + TSmallSet{e}; }
  constexpr TSmallSet operator-(E e) const { return *this - TSmallSet{e}; }
  constexpr bool operator==(const TSmallSet&) const = default;

private:
  static constexpr std::uint64_t Bit(E e) { return std::uint64_t(1) << static_cast<unsigned>(e); }
  std::uint64_t FBits = 0;
};

// Base of every object that can be copied with Assign and streamed.
class TPersistent : public TObject {
public:
  // Copies Source into this object; a class that does not know Source asks Source's AssignTo.
  virtual void Assign(TPersistent* Source);
  // Hook for properties stored in a form stream beyond the published ones (TFiler::DefineProperty).
  virtual void DefineProperties(TFiler* Filer);
  ZEL_CLASS(TPersistent, TObject)

protected:
  // Copies this object into Dest; the default raises EConvertError "Cannot assign a X to a Y".
  virtual void AssignTo(TPersistent* Dest);
};

enum TOperation { opInsert, opRemove };

enum TComponentStateFlag { csLoading, csReading, csWriting, csDestroying, csDesigning, csUpdating };
using TComponentState = TSmallSet<TComponentStateFlag>;

class TComponentRefBase;
class TLiveGuard;

// What liveness guards share with their component: whether it still stands (false from the
// start of its destruction), how many guards hold the block, and whether the component's memory
// has gone (the last guard then frees the block). One thread uses a component and its guards,
// so nothing is atomic: a guard costs two increments.
struct TLiveBlock {
  int Guards = 0;
  bool Alive = true;
  bool Orphan = false;
};

// A component is owned by its owner and freed with it. Components that refer to one another
// without owning register for free notification and are told (Notification, opRemove) when the
// other goes away.
class TComponent : public TPersistent {
public:
  explicit TComponent(TComponent* AOwner);
  // Marks csDestroying, tells everyone registered for free notification (opRemove), frees the
  // owned components (last inserted first) and leaves the owner.
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return FOwner; }
  const std::string& Name() const { return FName; }
  // Raises EComponentError for a name that is not an identifier or that a sibling already has.
  virtual void SetName(const std::string& NewName);
  std::intptr_t Tag() const { return FTag; }
  void SetTag(std::intptr_t Value) { FTag = Value; }

  int ComponentCount() const { return int(FComponents.size()); }
  TComponent* Components(int Index) const;  // EListError when out of range
  int ComponentIndex() const;               // position in the owner's list, -1 without owner
  // Takes AComponent over from its current owner (if any) and tells the owned components.
  void InsertComponent(TComponent* AComponent);
  // Releases AComponent (not freed) and tells the remaining owned components (opRemove).
  void RemoveComponent(TComponent* AComponent);
  // Owned component by name, ASCII case-insensitive; nullptr when none.
  TComponent* FindComponent(std::string_view AName) const;

  // AComponent will get Notification(this, opRemove) when this component is freed (and the other
  // way round: the link is dropped on both sides when either goes).
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

  TComponentState ComponentState() const { return FComponentState; }
  // For the streaming code and for tests that simulate reading or design mode.
  void SetComponentState(TComponentState Value) { FComponentState = Value; }
  // Sets or clears csDesigning here and in every owned component.
  void SetDesigning(bool Value, bool SetChildren = true);

  // Called once all properties of a loaded component are read; clears csLoading.
  virtual void Loaded();
  // Reads this component's properties from a form stream; the default reads published and
  // defined properties until the list end (TReader::ReadProperties).
  virtual void ReadState(TReader* Reader);

  virtual void Notification(TComponent* AComponent, TOperation Operation);

  ZEL_CLASS(TComponent, TPersistent)

protected:
  // The steps of the destructor, for derived destructors that must run the inherited part
  // first. Each may be called early; the destructor does not repeat what was done.
  void Destroying();
  void RemoveFreeNotifications();
  void DestroyComponents();

private:
  friend class TComponentRefBase;
  friend class TLiveGuard;
  TLiveBlock* LiveBlock() {
    if (FLive == nullptr) FLive = new TLiveBlock;
    return FLive;
  }
  void Insert(TComponent* AComponent);
  void Remove(TComponent* AComponent);
  void AddFreeNotify(TComponent* AComponent);
  void RemoveFreeNotify(TComponent* AComponent);

  TComponent* FOwner = nullptr;
  std::string FName;
  std::intptr_t FTag = 0;
  std::vector<TComponent*> FComponents;
  std::vector<TComponent*> FFreeNotifies;
  std::vector<TComponentRefBase*> FRefs;
  TLiveBlock* FLive = nullptr;  // made by the first guard
  TComponentState FComponentState;
};

// Non-owning reference that clears itself when the referenced component is freed.
class TComponentRefBase {
public:
  TComponentRefBase() = default;
  explicit TComponentRefBase(TComponent* C) { Attach(C); }
  TComponentRefBase(const TComponentRefBase& o) { Attach(o.FTarget); }
  TComponentRefBase& operator=(const TComponentRefBase& o) {
    if (this != &o) Attach(o.FTarget);
    return *this;
  }
  ~TComponentRefBase() { Attach(nullptr); }

protected:
  void Attach(TComponent* C);
  TComponent* FTarget = nullptr;

private:
  friend class TComponent;
};

template <class T>
class TComponentRef : public TComponentRefBase {
public:
  TComponentRef() = default;
  TComponentRef(T* C) : TComponentRefBase(C) {}  // NOLINT: implicit like a pointer
  TComponentRef& operator=(T* C) { Attach(C); return *this; }
  T* Get() const { return static_cast<T*>(FTarget); }
  T* operator->() const { return Get(); }
  T& operator*() const { return *Get(); }
  operator T*() const { return Get(); }  // NOLINT
  explicit operator bool() const { return FTarget != nullptr; }
};

// The liveness guard of the handler rule (DESIGN.md, "Handlers"): whoever calls a handler, or
// anything that may run one, takes a guard on each component it goes on using afterwards, and
// asks it once the call is back. A component counts as gone from the moment its destruction
// begins; a guard never touches it once it is gone.
// A guard taken while the component's own destructor runs (below the caller on the stack)
// answers that it stands: it is there until that destructor ends.
class TLiveGuard {
public:
  explicit TLiveGuard(TComponent* C)
      : FClassName(C ? C->ClassName() : ""),
        FInDestructor(C != nullptr && C->ComponentState().Contains(csDestroying)) {
    if (C != nullptr && !FInDestructor) {
      FBlock = C->LiveBlock();
      ++FBlock->Guards;
    }
  }
  TLiveGuard(const TLiveGuard& Other)
      : FBlock(Other.FBlock), FClassName(Other.FClassName), FInDestructor(Other.FInDestructor) {
    if (FBlock != nullptr) ++FBlock->Guards;
  }
  TLiveGuard& operator=(const TLiveGuard&) = delete;
  // The last guard of a component that went frees the block.
  ~TLiveGuard() {
    if (FBlock != nullptr && --FBlock->Guards == 0 && FBlock->Orphan) delete FBlock;
  }
  bool Alive() const { return FInDestructor || (FBlock != nullptr && FBlock->Alive); }
  explicit operator bool() const { return Alive(); }
  // Raises EFreedByHandler when the component is gone.
  void Check() const;

private:
  TLiveBlock* FBlock = nullptr;
  const char* FClassName;  // static text, readable after the component went
  bool FInDestructor;
};

// Raised by an operation whose component a handler freed while the operation ran: what the
// operation had left to do is abandoned, and nothing of the component is touched again. Silent
// as any abort.
ZEL_EXCEPTION(EFreedByHandler, EAbort)

// Calls Handler (a std::function member of Sender) by the handler rule: a copy runs, so that the
// handler may replace or clear itself, or free Sender, while it runs; EFreedByHandler when Sender
// did not survive the call. A component that is being destroyed raises no events: a handler
// freeing its sender again would free it twice.
template <class Handler, class... Args>
decltype(auto) CallHandler(TComponent* Sender, const Handler& H, Args&&... A) {
  const Handler handler = H;
  const TLiveGuard alive(Sender);
  if constexpr (std::is_void_v<decltype(handler(std::forward<Args>(A)...))>) {
    if (Sender != nullptr && Sender->ComponentState().Contains(csDestroying)) return;
    handler(std::forward<Args>(A)...);
    alive.Check();
  } else {
    auto result = handler(std::forward<Args>(A)...);
    alive.Check();
    return result;
  }
}

// As CallHandler, for a caller that has nothing left to do with Sender once the handler is back:
// whether Sender survived the call (never raising for it).
template <class Handler, class... Args>
bool CallLastHandler(TComponent* Sender, const Handler& H, Args&&... A) {
  if (Sender != nullptr && Sender->ComponentState().Contains(csDestroying)) return false;
  const Handler handler = H;
  const TLiveGuard alive(Sender);
  handler(std::forward<Args>(A)...);
  return alive.Alive();
}

// True when Name is a valid component name: a letter or '_' followed by letters, digits, '_'.
bool IsValidIdent(std::string_view Name);
