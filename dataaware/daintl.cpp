/*
 * Keeps the library's interface texts in sub-objects owned by a TdaIntl, publishes them by name
 * when the first TdaIntl is made, and holds GlobalIntl, the instance the rest of the code reads. A
 * TdaIntl whose Connected is set copies every text and setting into GlobalIntl, either when
 * Connected is set true or after loading, so a component placed on a form overrides the global
 * texts. Each group's texts are listed by a DA_*_TEXTS X-macro, which the two macros below expand
 * into publish or copy calls.
 */
#include "daintl.h"

#include "dialogs.h"
#include "published.h"

// Null until CreateGlobalIntl; the destructor of the instance clears it.
TdaIntl* GlobalIntl = nullptr;

namespace {

// Callbacks for the DA_*_TEXTS lists, with Default unused. They rely on C and Cls, or from and to,
// being declared in the enclosing block.
#define DA_PUBLISH_TEXT(Name, Default) PublishProperty(Cls, #Name, &C::Name, &C::Set##Name);
#define DA_COPY_TEXT(Name, Default) to->Set##Name(from->Name());

// A text group's class and every text of it, by name.
#define DA_PUBLISH_GROUP(Class, TEXTS)          \
  {                                             \
    using C = Class;                            \
    const char* Cls = #Class;                   \
    RegisterPublishedClass(Cls, "TPersistent"); \
    TEXTS(DA_PUBLISH_TEXT)                      \
  }

// Every text of one group of this instance into the same group of GlobalIntl (g).
#define DA_COPY_GROUP(Group, TEXTS) \
  {                                 \
    auto* from = Group;             \
    auto* to = g->Group;            \
    TEXTS(DA_COPY_TEXT)             \
  }

// Published by the names of the members, so streams and the helpers can reach them by name.
void RegisterIntlProperties() {
  // Each sub-object class is registered before the class holding it, and TdaIntl comes last.
  DA_PUBLISH_GROUP(TdaUserMessagesIntl, DA_USER_MESSAGES_TEXTS)
  DA_PUBLISH_GROUP(TdaDBNavigatorIntlHints, DA_NAVIGATOR_HINTS_TEXTS)
  DA_PUBLISH_GROUP(TdaDBNavigatorIntl, DA_NAVIGATOR_TEXTS)
  PublishProperty("TdaDBNavigatorIntl", "Hints", &TdaDBNavigatorIntl::Hints);
  DA_PUBLISH_GROUP(TdaSearchDialogIntl, DA_SEARCH_DIALOG_TEXTS)
  DA_PUBLISH_GROUP(TdaLocateDialogIntl, DA_LOCATE_DIALOG_TEXTS)
  DA_PUBLISH_GROUP(TdaMonthCalendarIntl, DA_MONTH_CALENDAR_TEXTS)
  RegisterPublishedClass("TdaADOIntl", "TPersistent");
  PublishProperty("TdaADOIntl", "UseLocateWhenFindingValue", &TdaADOIntl::UseLocateWhenFindingValue,
                  &TdaADOIntl::SetUseLocateWhenFindingValue);
  DA_PUBLISH_GROUP(TdaFilterDialogIntl, DA_FILTER_DIALOG_TEXTS)
  DA_PUBLISH_GROUP(TdaRichEditMenuLabels, DA_RICH_EDIT_MENU_LABELS_TEXTS)
  DA_PUBLISH_GROUP(TdaRichEditPopupMenuLabels, DA_RICH_EDIT_POPUP_MENU_LABELS_TEXTS)
  DA_PUBLISH_GROUP(TdaRichEditParagraphDlg, DA_RICH_EDIT_PARAGRAPH_DIALOG_TEXTS)
  PublishProperty("TdaRichEditParagraphDlg", "HelpContext", &TdaRichEditParagraphDlg::HelpContext,
                  &TdaRichEditParagraphDlg::SetHelpContext);
  DA_PUBLISH_GROUP(TdaRichEditTabDlg, DA_RICH_EDIT_TAB_DIALOG_TEXTS)
  PublishProperty("TdaRichEditTabDlg", "HelpContext", &TdaRichEditTabDlg::HelpContext,
                  &TdaRichEditTabDlg::SetHelpContext);
  DA_PUBLISH_GROUP(TdaDBRichEditIntl, DA_RICH_EDIT_TEXTS)
  {
    using C = TdaDBRichEditIntl;
    const char* Cls = "TdaDBRichEditIntl";
    PublishProperty(Cls, "MenuLabels", &C::MenuLabels);
    PublishProperty(Cls, "PopupMenuLabels", &C::PopupMenuLabels);
    PublishProperty(Cls, "ParagraphDialog", &C::ParagraphDialog);
    PublishProperty(Cls, "TabDialog", &C::TabDialog);
  }
  {
    using C = TdaIntl;
    const char* Cls = "TdaIntl";
    RegisterPublishedClass(Cls, "TComponent");
    PublishProperty(Cls, "ADO", &C::ADO);
    PublishProperty(Cls, "Navigator", &C::Navigator);
    PublishProperty(Cls, "SearchDialog", &C::SearchDialog);
    PublishProperty(Cls, "LocateDialog", &C::LocateDialog);
    PublishProperty(Cls, "MonthCalendar", &C::MonthCalendar);
    PublishProperty(Cls, "OKCancelBitmapped", &C::OKCancelBitmapped, &C::SetOKCancelBitmapped);
    PublishProperty(Cls, "DialogFontStyle", &C::DialogFontStyle, &C::SetDialogFontStyle);
    // TdaIntl's own top-level texts, published like those of the groups.
    DA_INTL_TEXTS(DA_PUBLISH_TEXT)
    PublishProperty(Cls, "Connected", &C::Connected, &C::SetConnected);
    PublishProperty(Cls, "UserMessages", &C::UserMessages);
    PublishProperty(Cls, "FilterDialog", &C::FilterDialog);
    PublishProperty(Cls, "RichEdit", &C::RichEdit);
    PublishProperty(Cls, "IniFileName", &C::IniFileName, &C::SetIniFileName);
    PublishProperty(Cls, "CheckBoxInGridStyle", &C::CheckBoxInGridStyle,
                    &C::SetCheckBoxInGridStyle);
    PublishProperty(Cls, "UseLocateMethodForSearch", &C::UseLocateMethodForSearch,
                    &C::SetUseLocateMethodForSearch);
    PublishProperty(Cls, "DefaultEpochYear", &C::DefaultEpochYear, &C::SetDefaultEpochYear);
    PublishProperty(Cls, "FilterMemoSize", &C::FilterMemoSize, &C::SetFilterMemoSize);
  }
}

}  // namespace

// Sub-objects are held by unique_ptr, so each is created with and freed with its owner.
TdaDBNavigatorIntl::TdaDBNavigatorIntl() : FHints(std::make_unique<TdaDBNavigatorIntlHints>()) {}

TdaDBRichEditIntl::TdaDBRichEditIntl()
    : FMenuLabels(std::make_unique<TdaRichEditMenuLabels>()),
      FPopupMenuLabels(std::make_unique<TdaRichEditPopupMenuLabels>()),
      FParagraphDialog(std::make_unique<TdaRichEditParagraphDlg>()),
      FTabDialog(std::make_unique<TdaRichEditTabDlg>()) {}

TdaIntl::TdaIntl(TComponent* AOwner)
    : TComponent(AOwner),
      FADO(std::make_unique<TdaADOIntl>()),
      FNavigator(std::make_unique<TdaDBNavigatorIntl>()),
      FSearchDialog(std::make_unique<TdaSearchDialogIntl>()),
      FLocateDialog(std::make_unique<TdaLocateDialogIntl>()),
      FMonthCalendar(std::make_unique<TdaMonthCalendarIntl>()),
      FUserMessages(std::make_unique<TdaUserMessagesIntl>()),
      FFilterDialog(std::make_unique<TdaFilterDialogIntl>()),
      FRichEdit(std::make_unique<TdaDBRichEditIntl>()) {
  // A function-local static: registration runs once, on the first TdaIntl constructed.
  static const bool registered = (RegisterIntlProperties(), true);
  (void)registered;
}

TdaIntl::~TdaIntl() {
  // Cleared first, so nothing told of this component's end reads a dying GlobalIntl.
  if (GlobalIntl == this) GlobalIntl = nullptr;
}

// Setting false only records the flag; texts already copied stay in GlobalIntl.
void TdaIntl::SetConnected(bool Value) {
  FConnected = Value;
  if (Value) ConnectIntl();
}

void TdaIntl::SetCheckBoxInGridStyle(TdaCheckBoxInGridStyle Value) {
  FCheckBoxInGridStyle = Value;
  // Passed on only while connected; GlobalIntl itself never forwards, since for it GlobalIntl ==
  // this.
  if (FConnected && GlobalIntl != nullptr && GlobalIntl != this)
    GlobalIntl->SetCheckBoxInGridStyle(Value);
}

void TdaIntl::Loaded() {
  TComponent::Loaded();
  // SetConnected may run while properties are still being streamed, so the copy is made again once
  // all are read.
  if (FConnected) ConnectIntl();
}

void TdaIntl::ConnectIntl() {
  TdaIntl* g = GlobalIntl;
  // Does nothing when there is no global instance or this is it.
  if (g == nullptr || g == this) return;
  DA_COPY_GROUP(FilterDialog(), DA_FILTER_DIALOG_TEXTS)
  DA_COPY_GROUP(RichEdit(), DA_RICH_EDIT_TEXTS)
  DA_COPY_GROUP(RichEdit()->MenuLabels(), DA_RICH_EDIT_MENU_LABELS_TEXTS)
  DA_COPY_GROUP(RichEdit()->PopupMenuLabels(), DA_RICH_EDIT_POPUP_MENU_LABELS_TEXTS)
  {
    auto* from = RichEdit()->ParagraphDialog();
    auto* to = g->RichEdit()->ParagraphDialog();
    DA_RICH_EDIT_PARAGRAPH_DIALOG_TEXTS(DA_COPY_TEXT)
    to->SetHelpContext(from->HelpContext());
  }
  {
    auto* from = RichEdit()->TabDialog();
    auto* to = g->RichEdit()->TabDialog();
    DA_RICH_EDIT_TAB_DIALOG_TEXTS(DA_COPY_TEXT)
    to->SetHelpContext(from->HelpContext());
  }
  DA_COPY_GROUP(SearchDialog(), DA_SEARCH_DIALOG_TEXTS)
  DA_COPY_GROUP(MonthCalendar(), DA_MONTH_CALENDAR_TEXTS)
  DA_COPY_GROUP(LocateDialog(), DA_LOCATE_DIALOG_TEXTS)
  g->ADO()->SetUseLocateWhenFindingValue(ADO()->UseLocateWhenFindingValue());
  DA_COPY_GROUP(Navigator(), DA_NAVIGATOR_TEXTS)
  DA_COPY_GROUP(Navigator()->Hints(), DA_NAVIGATOR_HINTS_TEXTS)
  g->SetOKCancelBitmapped(OKCancelBitmapped());
  DA_COPY_GROUP(UserMessages(), DA_USER_MESSAGES_TEXTS)
  {
    auto* from = this;
    auto* to = g;
    DA_INTL_TEXTS(DA_COPY_TEXT)
  }
  // An empty name or exactly ".ini" clears the global name; any other gets ".ini" appended, so
  // "app" gives "app.ini".
  if (FIniFileName.empty() || FIniFileName == ".ini")
    g->SetIniFileName("");
  else
    g->SetIniFileName(FIniFileName + ".ini");
  g->SetCheckBoxInGridStyle(FCheckBoxInGridStyle);
  // The handler is copied by assignment along with the settings.
  g->OnValidationErrorUsingMask = OnValidationErrorUsingMask;
  g->SetDialogFontStyle(FDialogFontStyle);
  g->SetUseLocateMethodForSearch(FUseLocateMethodForSearch);
  g->SetDefaultEpochYear(FDefaultEpochYear);
  g->SetFilterMemoSize(FFilterMemoSize);
}

// The handler may change Msg and clear DoDefault; otherwise it beeps and raises EInvalidOperation
// with Msg.
void TdaIntl::DoValidationErrorUsingMask(TObject* Sender, TField* Field) {
  std::string Msg = DA_INVALID_INPUT_VALUE_TEXT;
  bool DoDefault = true;
  // Nothing of this component is used after the handler: it may free it.
  if (OnValidationErrorUsingMask) CallLastHandler(this, OnValidationErrorUsingMask, Sender, Field, Msg, DoDefault);
  if (DoDefault) {
    MessageBeep(MB_OK);
    throw EInvalidOperation(Msg);
  }
}

void CreateGlobalIntl(TComponent* AOwner) {
  // Only the first call creates; later calls, with any owner, do nothing.
  if (GlobalIntl == nullptr) GlobalIntl = new TdaIntl(AOwner);
}

void FreeGlobalIntl() {
  // The destructor clears GlobalIntl and leaves the owner's list.
  delete GlobalIntl;
}

// 0x10000 when there is no global instance.
std::int32_t GetFilterMemoSize() { return GlobalIntl != nullptr ? GlobalIntl->FilterMemoSize() : 0x10000; }
