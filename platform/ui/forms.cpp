/*
 * Runs the program's forms, event loop and screen on top of Qt widgets. Each TForm owns a
 * top-level TFormWidget that passes the close box, unhandled dialog keys, showing and activation
 * back to the form through UiDispatch, and a process-wide list records every live form for
 * TScreen. TApplication::Run and TForm::ShowModal both loop over HandleMessage, which blocks until
 * events arrive; Terminate, Close and a modal result end those loops by setting a flag and then
 * waking the dispatcher. EnsureQtApplication creates the QApplication when none exists and applies
 * its settings once per instance. While Run is active, SIGTERM, SIGHUP and SIGINT become a close
 * of the main form.
 */
#include "forms.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QKeyEvent>
#include <QScreen>
#include <QShowEvent>
#include <QSocketNotifier>
#include <QWidget>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>

#include "uiqt.h"
#include "widgets.h"

namespace {

// The list is allocated once and never freed, so it stays usable for forms destroyed while other
// statics are being torn down.
std::vector<TForm*>& FormList() {
  static auto* list = new std::vector<TForm*>;
  return *list;
}

// Uses the stem of the running executable, e.g. /opt/app/bin/books gives "books"; when
// /proc/self/exe cannot be read the title falls back to "zelkor".
std::string ProgramName() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("zelkor") : exe.stem().string();
}

// A loop blocked in processEvents with WaitForMoreEvents returns after this, so it re-checks
// Terminated or FModalResult without waiting for user input.
void WakeUp() {
  if (auto* d = QAbstractEventDispatcher::instance()) d->wakeUp();
}

// The top-level widget of a form: hands the close box, unhandled dialog keys and showing over.
class TFormWidget : public QWidget {
public:
  TFormWidget() : QWidget(nullptr, Qt::Window) {}
  TForm* Form = nullptr;

protected:
  // Qt's close is always refused; TForm::Close decides through OnClose whether the window goes, so
  // a caNone answer keeps it open.
  void closeEvent(QCloseEvent* e) override {
    e->ignore();
    if (Form && Form->Hooked()) UiDispatch(Form, [this] { Form->CloseBoxPressed(); });
  }
  // Only keys without modifiers (or keypad keys) are offered to the form; handled stays false
  // unless the dispatched call clicked a button, and then QWidget's own handling runs.
  void keyPressEvent(QKeyEvent* e) override {
    bool handled = false;
    if (Form && Form->Hooked() && (e->modifiers() == Qt::NoModifier || e->modifiers() == Qt::KeypadModifier))
      UiDispatch(Form, [&] { handled = Form && Form->HandleDialogKey(e->key()); });
    if (handled)
      e->accept();
    else
      QWidget::keyPressEvent(e);
  }
  // Only non-spontaneous shows, those the program asked for, fire OnShow; a window-system restore
  // does not.
  void showEvent(QShowEvent* e) override {
    QWidget::showEvent(e);
    if (!e->spontaneous() && Form && Form->Hooked()) Form->Showing();
  }
  // Each activation is recorded so that TScreen::ActiveForm can still answer while no window is
  // active.
  bool event(QEvent* e) override {
    if (e->type() == QEvent::WindowActivate && Form && Form->Hooked()) Screen->FormActivated(Form);
    return QWidget::event(e);
  }
};

}  // namespace

TApplication* Application = new TApplication(nullptr);
TScreen* Screen = new TScreen(nullptr);

namespace {
// The comma expression installs the hook during static initialization; the bool itself is never
// read.
[[maybe_unused]] const bool ExceptionHookInstalled =
    (HandleExceptionHook = [](TObject* Sender) { Application->HandleException(Sender); }, true);
}  // namespace

// --- Qt bridge -----------------------------------------------------------------------------

void EnsureQtApplication() {
  // Remembers which QCoreApplication instance has been set up, so the settings below are applied
  // once per instance, including an instance created by a host before this runs.
  static QCoreApplication* hooked = nullptr;
  if (!QCoreApplication::instance()) {
    // Kept static because QApplication keeps references to argc and argv for its whole lifetime.
    static int argc = 1;
    static char name[] = "zelkor";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);  // lives as long as the process
  }
  if (hooked == QCoreApplication::instance()) return;
  hooked = QCoreApplication::instance();
  auto* app = qobject_cast<QApplication*>(hooked);
  // A non-GUI QCoreApplication gets none of the window, font or focus settings.
  if (!app) return;
  // Hiding or closing the last window must not end the event loop; only Terminate ends Run.
  QApplication::setQuitOnLastWindowClosed(false);
  // The forms ask for the fonts of the original platform; take the narrowest look-alikes here.
  QFont::insertSubstitutions("MS Sans Serif", {"Liberation Sans", "Arimo", "DejaVu Sans Condensed", "DejaVu Sans"});
  QFont::insertSubstitutions("MS Serif", {"Liberation Serif", "DejaVu Serif Condensed", "DejaVu Serif"});
  // Each focus change to a windowed control that is not itself a form becomes FocusMovedTo on its
  // form, which fires the exit and enter events.
  QObject::connect(app, &QApplication::focusChanged, app, [](QWidget*, QWidget* now) {
    if (!now) return;
    auto* c = dynamic_cast<TWinControl*>(TControl::FromWidget(now));
    if (!c || !c->Hooked() || dynamic_cast<TForm*>(c)) return;
    TForm* f = c->GetParentForm();
    if (f && f->Hooked()) UiDispatch(f, [f, c] { f->FocusMovedTo(c); });
  });
}

// Because this is noexcept, a failure inside the handler is reported on stderr and does not
// propagate.
void UiHandleException(TObject* Sender) noexcept {
  try {
    Application->HandleException(Sender);
  } catch (...) {
    std::fputs("zelkor: an exception escaped the exception handler\n", stderr);
  }
}

// --- TForm ---------------------------------------------------------------------------------

TForm::TForm(TComponent* AOwner) : TWinControl(AOwner, UiNewWidget<TFormWidget>(), false) {
  // The widget routes its events to this form; the form starts hidden, unlike ordinary controls.
  static_cast<TFormWidget*>(Widget())->Form = this;
  FVisible = false;
  QFont f("MS Sans Serif");
  f.setPointSize(8);
  Widget()->setFont(f);
  Widget()->setFocusPolicy(Qt::NoFocus);
  SetBounds(0, 0, 320, 240);
  // Comes after SetBounds because it fixes the window at Width() by Height() for the non-sizeable
  // border styles.
  UpdateWindowFlags();
  FormList().push_back(this);
}

TForm::~TForm() {
  // Unhooking first makes the widget's handlers, which test Hooked, ignore events that arrive
  // during destruction.
  Unhook();
  std::erase(FormList(), this);
}

// FCreated makes OnCreate fire once, whether it comes from construction or from the first
// SetVisible.
void TForm::AfterConstruction() {
  if (FCreated) return;
  FCreated = true;
  UiDispatch(this, [this] {
    if (OnCreate) OnCreate(this);
  });
}

void TForm::SetCaption(const std::string& Value) {
  FCaption = Value;
  Widget()->setWindowTitle(QStr(Value));
}

void TForm::SetBorderStyle(TFormBorderStyle Value) {
  FBorderStyle = Value;
  UpdateWindowFlags();
}

void TForm::SetBorderIcons(TBorderIcons Value) {
  FBorderIcons = Value;
  UpdateWindowFlags();
}

// bsDialog gives a Qt::Dialog with no minimize or maximize buttons, and maximize is offered only
// for bsSizeable; setWindowFlags hides a visible widget, so it is shown again afterwards.
void TForm::UpdateWindowFlags() {
  Qt::WindowFlags flags = (FBorderStyle == bsDialog ? Qt::Dialog : Qt::Window) | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint;
  if (FBorderIcons.Contains(biSystemMenu)) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (FBorderStyle != bsDialog) {
    if (FBorderIcons.Contains(biMinimize)) flags |= Qt::WindowMinimizeButtonHint;
    if (FBorderIcons.Contains(biMaximize) && FBorderStyle == bsSizeable) flags |= Qt::WindowMaximizeButtonHint;
  }
  const bool shown = Widget()->isVisible();
  Widget()->setWindowFlags(flags);
  if (FBorderStyle == bsSizeable) {
    Widget()->setMinimumSize(0, 0);
    Widget()->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  } else {
    Widget()->setFixedSize(Width(), Height());
  }
  if (shown) Widget()->show();
}

void TForm::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  TWinControl::SetBounds(ALeft, ATop, AWidth, AHeight);
  // Keeps a non-sizeable form fixed at its new size; otherwise the old fixed size would override
  // the new bounds.
  if (FBorderStyle != bsSizeable) Widget()->setFixedSize(Width(), Height());
}

// Hiding always applies; showing first fires OnCreate if it has not run yet, and does nothing on
// an already visible window.
void TForm::SetVisible(bool Value) {
  if (!Value) {
    FVisible = false;
    Widget()->hide();
    return;
  }
  if (!FCreated) AfterConstruction();
  if (Widget()->isVisible()) return;
  FVisible = true;
  UpdateTabChain();
  if (FPosition == poScreenCenter) {
    QScreen* s = QGuiApplication::primaryScreen();
    if (s) {
      const QRect a = s->availableGeometry();
      // Example: an available area of 1920x1040 at (0,0) and a 320x240 form give left 800 and top
      // 400.
      SetBounds(a.x() + (a.width() - Width()) / 2, a.y() + (a.height() - Height()) / 2, Width(), Height());
    }
  }
  Widget()->show();
  if (QGuiApplication::platformName() != QLatin1String("offscreen")) Widget()->raise();
  Widget()->activateWindow();
  TWinControl* c = FActiveControl.Get();
  // A form shown without an active control gives the focus to the first control in tab order,
  // so that typing goes somewhere (a page control passes it to the first field of its page).
  if (!c || !c->CanFocus()) c = FirstInTabOrder();
  if (c) {
    FActiveControl = c;
    c->Widget()->setFocus(Qt::OtherFocusReason);
  }
}

void TForm::Showing() {
  UiDispatch(this, [this] { DoShow(); });
}

void TForm::DoShow() {
  if (OnShow) OnShow(this);
}

void TForm::DoClose(TCloseAction& Action) {
  if (OnClose) OnClose(this, Action);
}

// A modal form only records mrCancel and wakes its loop, which then runs OnClose through
// CloseModal. Otherwise the default is caHide; closing the main form terminates the application
// for any answer but caNone, and caFree falls to Release.
void TForm::Close() {
  if (FModal) {
    FModalResult = mrCancel;
    WakeUp();
    return;
  }
  TCloseAction action = caHide;
  DoClose(action);
  if (action == caNone) return;
  if (Application->MainForm() == this)
    Application->Terminate();
  else if (action == caHide)
    Hide();
  else if (action == caMinimize)
    Widget()->showMinimized();
  else
    Release();
}

void TForm::CloseBoxPressed() { Close(); }

// Runs from the modal loop: caNone resets the result so the loop goes on; caFree releases the
// form; caHide and caMinimize let the loop end and ShowModal hide the form.
void TForm::CloseModal() {
  TCloseAction action = caHide;
  UiDispatch(this, [&] { DoClose(action); });
  if (action == caNone) FModalResult = mrNone;
  else if (action == caFree) Release();
}

// Each turn, termination forces mrCancel, otherwise a set result goes through CloseModal, which
// may clear it again. The loop stops when a result stays set or the form has been destroyed while
// events ran (self tested after each batch), and otherwise waits for the next events.
int TForm::ShowModal() {
  if (Visible() || FModal) throw EInvalidOperation("Cannot make a visible window modal");
  EnsureQtApplication();
  FModal = true;
  FModalResult = mrNone;
  TComponentRef<TForm> self(this);
  Widget()->setWindowModality(Qt::ApplicationModal);
  try {
    Show();
    for (;;) {
      if (Application->Terminated())
        FModalResult = mrCancel;
      else if (FModalResult != mrNone)
        CloseModal();
      if (!self || FModalResult != mrNone) break;
      Application->HandleMessage();
      if (!self) break;
    }
  } catch (...) {
    if (self) {
      FModal = false;
      Hide();
      Widget()->setWindowModality(Qt::NonModal);
    }
    throw;
  }
  // A form destroyed during the loop reports mrCancel, and its members are not touched.
  if (!self) return mrCancel;
  FModal = false;
  Hide();
  Widget()->setWindowModality(Qt::NonModal);
  return FModalResult;
}

// Deletion is queued so the caller, often a handler of this form, finishes first; FReleasing turns
// a second Release into a no-op, and the reference guards against a form already deleted by the
// time the call runs.
void TForm::Release() {
  if (FReleasing) return;
  FReleasing = true;
  Hide();
  TComponentRef<TForm> self(this);
  UiQueueCall([self] { delete self.Get(); });
}

bool TForm::Active() const { return Widget()->isActiveWindow(); }

// A control on another form is refused. Focus moves at once only when the form is visible and the
// control can take focus; otherwise the control is only remembered, and SetVisible focuses it
// later.
void TForm::SetActiveControl(TWinControl* Control) {
  if (Control && Control->GetParentForm() != this)
    throw EInvalidOperation("Control is not on this form");
  FActiveControl = Control;
  if (Control && Visible() && Control->CanFocus()) {
    if (!Active()) Widget()->activateWindow();
    Control->Widget()->setFocus(Qt::OtherFocusReason);
  }
}

void TForm::FocusMovedTo(TWinControl* Control) {
  if (!Hooked()) return;
  FActiveControl = Control;
  if (FEntered.Get() == Control) return;
  // FEntered is cleared before the exit handler runs, so a nested FocusMovedTo raised from that
  // handler enters its own control.
  if (TWinControl* old = FEntered.Get()) {
    FEntered = nullptr;
    if (old->Hooked()) UiDispatch(old, [old] { old->DoExit(); });
  }
  // An exit handler that moved the focus on has had the new control entered already.
  if (FActiveControl.Get() != Control || FEntered.Get() || !Control->Hooked()) return;
  FEntered = Control;
  UiDispatch(Control, [Control] { Control->DoEnter(); });
}

namespace {
// Depth-first in control order, so FindButton returns the first usable default or cancel button in
// that order.
void FindButtons(const TWinControl* c, std::vector<TButton*>& out) {
  for (int i = 0; i < c->ControlCount(); ++i) {
    TControl* child = c->Controls(i);
    if (auto* b = dynamic_cast<TButton*>(child)) out.push_back(b);
    if (auto* w = dynamic_cast<TWinControl*>(child)) FindButtons(w, out);
  }
}
bool Usable(const TWinControl* c) { return c->Hooked() && c->Widget()->isVisible() && c->Widget()->isEnabled(); }
}  // namespace

TButton* TForm::FindButton(bool Default) const {
  std::vector<TButton*> buttons;
  FindButtons(this, buttons);
  for (TButton* b : buttons)
    if ((Default ? b->Default() : b->Cancel()) && Usable(b)) return b;
  return nullptr;
}

// Enter clicks the focused button when it belongs to this form and is usable, otherwise the
// default button; Escape clicks the cancel button; any other key returns false so Qt handles it.
bool TForm::HandleDialogKey(int QtKey) {
  TButton* b = nullptr;
  if (QtKey == Qt::Key_Return || QtKey == Qt::Key_Enter) {
    b = dynamic_cast<TButton*>(TControl::FromWidget(QApplication::focusWidget()));
    if (!b || b->GetParentForm() != this || !Usable(b)) b = FindButton(true);
  } else if (QtKey == Qt::Key_Escape) {
    b = FindButton(false);
  }
  if (!b) return false;
  b->Click();
  return true;
}

// Links neighbours pairwise, e.g. widgets a, b, c give a→b and b→c.
void TForm::UpdateTabChain() {
  std::vector<QWidget*> chain;
  CollectTabChain(chain);
  for (size_t i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
}

// --- TDataModule ---------------------------------------------------------------------------

void TDataModule::AfterConstruction() {
  // As for forms, FCreated makes OnCreate fire only once.
  if (FCreated) return;
  FCreated = true;
  UiDispatch(this, [this] {
    if (OnCreate) OnCreate(this);
  });
}

// --- TApplication --------------------------------------------------------------------------

TApplication::TApplication(TComponent* AOwner) : TComponent(AOwner), FTitle(ProgramName()) {}

void TApplication::Initialize() { EnsureQtApplication(); }

namespace {

// While it lives, the signals that end a program are turned into a close of the main form. The
// handler only writes a byte to a pipe; the event loop reads it and does the close.
class TEndSignals {
public:
  explicit TEndSignals(TApplication* App) {
    // If the pipe cannot be made, the constructor returns before any handler is installed and the
    // signals keep their earlier behaviour.
    if (pipe2(FPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    WriteEnd = FPipe[1];
    FNotifier = new QSocketNotifier(FPipe[0], QSocketNotifier::Read);
    QObject::connect(FNotifier, &QSocketNotifier::activated, FNotifier, [this, App] {
      char buf[64];
      // Drains every byte that is waiting, so several signals that arrive together lead to a
      // single close.
      while (read(FPipe[0], buf, sizeof buf) > 0) {
      }
      UiDispatch(App, [App] {
        if (TForm* f = App->MainForm())
          f->Close();
        else
          App->Terminate();
      });
    });
    for (size_t i = 0; i < std::size(Signals); ++i) {
      struct sigaction act {};
      act.sa_handler = Handler;
      act.sa_flags = SA_RESTART;
      sigemptyset(&act.sa_mask);
      // A signal already ignored when Run started stays ignored; FInstalled records which handlers
      // must be restored.
      FInstalled[i] = sigaction(Signals[i], nullptr, &FSaved[i]) == 0 && FSaved[i].sa_handler != SIG_IGN &&
                      sigaction(Signals[i], &act, nullptr) == 0;
    }
  }
  // Handlers are restored first and WriteEnd is cleared, so a late signal writes nothing; the pipe
  // is closed only if it was opened, which FNotifier shows.
  ~TEndSignals() {
    for (size_t i = 0; i < std::size(Signals); ++i)
      if (FInstalled[i]) sigaction(Signals[i], &FSaved[i], nullptr);
    WriteEnd = -1;
    delete FNotifier;
    if (FNotifier) {
      close(FPipe[0]);
      close(FPipe[1]);
    }
  }
  TEndSignals(const TEndSignals&) = delete;
  TEndSignals& operator=(const TEndSignals&) = delete;

private:
  static constexpr int Signals[] = {SIGTERM, SIGHUP, SIGINT};
  static inline volatile sig_atomic_t WriteEnd = -1;
  // Does only one write and restores errno for the interrupted code; on a full pipe the
  // non-blocking write fails, but a byte is already waiting and will cause the close.
  static void Handler(int) {
    const int saved = errno;
    const char c = 1;
    if (WriteEnd >= 0 && write(WriteEnd, &c, 1) < 0) {
    }
    errno = saved;
  }
  int FPipe[2] = {-1, -1};
  QSocketNotifier* FNotifier = nullptr;
  struct sigaction FSaved[std::size(Signals)] {};
  bool FInstalled[std::size(Signals)] = {};
};

// Swallows mouse and key input while it is installed on the application.
class TInputDropper : public QObject {
protected:
  // Returning true consumes the listed mouse, key, touch and tablet events; all others pass on.
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    switch (Event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::Wheel:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::Shortcut:
      case QEvent::ContextMenu:
      case QEvent::TouchBegin:
      case QEvent::TouchUpdate:
      case QEvent::TouchEnd:
      case QEvent::TabletPress:
      case QEvent::TabletRelease:
        return true;
      default:
        return QObject::eventFilter(Watched, Event);
    }
  }
};

}  // namespace

// Without a main form, Run returns at once; leaving the function destroys endSignals, which
// restores the previous signal handlers.
void TApplication::Run() {
  EnsureQtApplication();
  if (!FMainForm) return;
  TEndSignals endSignals(this);
  UiDispatch(this, [this] { FMainForm->Show(); });
  while (!FTerminated) {
    // A main form freed while the loop runs leaves no window to end the program with.
    if (!FMainForm) {
      Terminate();
      break;
    }
    HandleMessage();
  }
}

void TApplication::Terminate() {
  FTerminated = true;
  WakeUp();
}

// Does not wait for events; sending DeferredDelete events explicitly also deletes objects marked
// with deleteLater.
void TApplication::ProcessMessages() {
  EnsureQtApplication();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The filter is in place for a single pass, so only input already queued is dropped.
void TApplication::DiscardInput() {
  EnsureQtApplication();
  TInputDropper dropper;
  qApp->installEventFilter(&dropper);
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  qApp->removeEventFilter(&dropper);
}

void TApplication::HandleMessage() {
  EnsureQtApplication();
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// EAbort is silent; engine exceptions are delivered as they are; std::exception and unknown throws
// are wrapped in an Exception; a failure inside the handler is reported on stderr.
void TApplication::HandleException(TObject* Sender) {
  std::exception_ptr p = std::current_exception();
  if (!p) return;
  auto deliver = [&](Exception& E) {
    try {
      if (OnException)
        OnException(Sender, E);
      else
        ShowException(E);
    } catch (...) {
      std::fputs("zelkor: the exception handler raised an exception\n", stderr);
    }
  };
  try {
    std::rethrow_exception(p);
  } catch (EAbort&) {
  } catch (Exception& E) {
    deliver(E);
  } catch (std::exception& e) {
    Exception E(e.what());
    deliver(E);
  } catch (...) {
    Exception E("Unknown exception");
    deliver(E);
  }
}

void TApplication::ShowException(Exception& E) {
  UiService().MessageBox(E.Message(), FTitle, mtError, {mbOK});
}

// --- TScreen -------------------------------------------------------------------------------

TForm* TScreen::ActiveForm() const {
  // The active window counts only when it is the widget of a hooked form itself, not a child
  // window.
  if (!QCoreApplication::instance()) return nullptr;
  if (QWidget* w = QApplication::activeWindow(); w && w->isVisible()) {
    auto* f = dynamic_cast<TForm*>(TControl::FromWidget(w));
    return f && f->Hooked() && f->Widget() == w ? f : nullptr;
  }
  // No window is active: a message box has just closed and the window system has not given the
  // activation back yet, or another program has it. The form active last is still the one.
  TForm* f = FLastActive.Get();
  return f && f->Hooked() && f->Widget()->isVisible() ? f : nullptr;
}

void TScreen::FormActivated(TForm* Form) { FLastActive = Form; }

TWinControl* TScreen::ActiveControl() const {
  TForm* f = ActiveForm();
  return f ? f->ActiveControl() : nullptr;
}

void TScreen::SetCursor(TCursor Value) {
  FCursor = Value;
  UiService().CursorChanged(Value);
}

int TScreen::FormCount() const { return int(FormList().size()); }

// With three forms, Forms(3) raises EListError.
TForm* TScreen::Forms(int Index) const {
  if (Index < 0 || Index >= FormCount())
    throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
  return FormList()[size_t(Index)];
}

// Uses the full geometry of the primary screen, or 0 when there is no screen.
int TScreen::Width() const {
  EnsureQtApplication();
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->geometry().width() : 0;
}

int TScreen::Height() const {
  EnsureQtApplication();
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->geometry().height() : 0;
}
