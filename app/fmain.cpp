#include "fmain.h"

#include <exception>
#include <vector>

#include "fpublicvar.h"
#include "inifiles.h"
#include "numbers.h"
#include "stdproc.h"
#include "stdprocfmt.h"
#include "stdsql.h"
#include "text.h"

TMain* Main = nullptr;

namespace {

const char* const FormCaption = "Kolvar";

// The controls of one page; both pages have the same layout.
struct TPageControls {
  TEdit*& KljucOD;
  TEdit*& KljucDO;
  TEdit*& FileName;
  TNumberEdit*& StevPrenosa;
  TGauge*& Artikli;
  TGauge*& Promet;
  TButton*& Kreiraj;
  TButton*& Konec;
};

TLabel* NewLabel(TMain* Owner, TWinControl* Parent, const std::string& Name, const std::string& Caption,
                 int Left, int Top) {
  auto* l = new TLabel(Owner);
  l->SetName(Name);
  l->SetParent(Parent);
  l->SetCaption(Caption);
  l->SetLeft(Left);
  l->SetTop(Top);
  return l;
}

template <class T>
T* NewControl(TMain* Owner, TWinControl* Parent, const std::string& Name, int Left, int Top, int Width,
              int Height) {
  auto* c = new T(Owner);
  c->SetName(Name);
  c->SetParent(Parent);
  c->SetBounds(Left, Top, Width, Height);
  return c;
}

void BuildPage(TMain* Owner, TTabSheet* Page, const std::string& Suffix, int FirstLabel, TPageControls C) {
  const int labelX = 16, fieldX = 152;
  auto label = [&](const char* Caption, int Top) {
    NewLabel(Owner, Page, "Label" + std::to_string(FirstLabel++), Caption, labelX, Top + 4);
  };
  label("Od številke:", 12);
  C.KljucOD = NewControl<TEdit>(Owner, Page, "fKljuc" + Suffix + "OD", fieldX, 12, 121, 21);
  label("Do številke:", 40);
  C.KljucDO = NewControl<TEdit>(Owner, Page, "fKljuc" + Suffix + "DO", fieldX, 40, 121, 21);
  label("Pot in ime datoteke:", 68);
  C.FileName = NewControl<TEdit>(Owner, Page, "fFileName" + Suffix, fieldX, 68, 289, 21);
  label("Številka prenosa:", 96);
  C.StevPrenosa = NewControl<TNumberEdit>(Owner, Page, "fStevPrenosa" + Suffix, fieldX, 96, 81, 21);
  C.StevPrenosa->SetEntryRequired(integervalue);
  C.StevPrenosa->SetDisplayFormat("0;-0");
  label("Artikli:", 128);
  C.Artikli = NewControl<TGauge>(Owner, Page, "gArtikli" + Suffix, fieldX, 128, 289, 21);
  C.Artikli->SetProgress(0);
  label("Promet:", 156);
  C.Promet = NewControl<TGauge>(Owner, Page, "gPromet" + Suffix, fieldX, 156, 289, 21);
  C.Promet->SetProgress(0);
  C.Kreiraj = NewControl<TButton>(Owner, Page, "bKreiraj" + Suffix, fieldX, 192, 89, 25);
  C.Kreiraj->SetCaption("Kreiraj");
  C.Konec = NewControl<TButton>(Owner, Page, "bKonec" + Suffix, fieldX + 104, 192, 89, 25);
  C.Konec->SetCaption("Konec");
  // From key, to key, file name, create, end, transfer number.
  C.KljucOD->SetTabOrder(0);
  C.KljucDO->SetTabOrder(1);
  C.FileName->SetTabOrder(2);
  C.Kreiraj->SetTabOrder(3);
  C.Konec->SetTabOrder(4);
  C.StevPrenosa->SetTabOrder(5);
}

// The keys of [Kolvar] and what a missing key gives: the issue page's four, then the receipt
// page's, in the order the close handler writes them.
const struct {
  const char* Key;
  const char* Default;
} KolvarKeys[] = {
    {"KljucIzdOD", "00000000000"}, {"KljucIzdDO", "00000000000"}, {"FileNameIzd", "c:\\KolvarIzdaja"},
    {"StevPrenosaIzd", "1"},       {"KljucPreOD", "00000000000"}, {"KljucPreDO", "00000000000"},
    {"FileNamePre", "c:\\KolvarPrevzem"}, {"StevPrenosaPre", "1"},
};

// [Kolvar] as the file holds it: each key's value, or nothing for a key it lacks.
std::array<std::optional<std::string>, std::size(KolvarKeys)> ReadKolvar() {
  if (!IniFile) throw EInvalidOperation("The INI file is not open");
  TStringList lines;
  IniFile->ReadSectionValues("Kolvar", lines);
  std::array<std::optional<std::string>, std::size(KolvarKeys)> values;
  for (int i = 0; i < lines.Count(); ++i) {
    const std::string line = lines.Strings(i);
    const size_t eq = line.find('=');
    for (size_t k = 0; k < values.size(); ++k)
      if (AnsiSameText(line.substr(0, eq), KolvarKeys[k].Key)) values[k] = line.substr(eq + 1);
  }
  return values;
}

// The INI's transfer number; a value that is no integer falls back to 1, so that one damaged
// entry neither ends the start-up early nor lets the close handler save design texts.
double TransferNumber(const std::string& Stored) {
  int value = 1;
  if (!TryStrToInt(Stored, value)) value = 1;
  return value;
}

// A transfer number field's value as it is stored.
std::string TransferNumberText(TNumberEdit* E) {
  try {
    // A number typed into a field that still has the focus has not reached Value yet.
    E->UpdateValueFromText();
    return IntToStr(Round(E->Value()));
  } catch (Exception&) {
    return "1";  // a value no integer can hold: start again at 1
  }
}

// Both gauges of a page back to 0 (repainted only when they show something else).
void ResetGauges(TGauge* Artikli, TGauge* Promet) {
  for (TGauge* g : {Artikli, Promet})
    if (g->Progress() != 0) g->SetProgress(0);
}

void CheckKeyRange(const std::string& KljucOD, const std::string& KljucDO) {
  if (KljucOD.empty() || KljucDO.empty()) throw Exception("Od številke do številke moraš obvezno vnesti !");
  // Five characters: the document number starts at the key's second character, so its first
  // four characters are the key's characters two to five.
  if (Utf8Left(KljucOD, 5) != Utf8Left(KljucDO, 5))
    throw Exception("Prvi štirje znaki od številke do številke morajo biti enaki !");
  // A reversed range selects nothing: its exports would replace complete files with empty ones
  // and use up a transfer number. Ordered as the export queries order keys: by the database.
  if (sqlTextGreater(KljucOD, KljucDO)) throw Exception("Od številke ne sme biti večja od do številke !");
}

}  // namespace

TMain::TMain(TComponent* AOwner) : TForm(AOwner) {
  SetName("Main");
  SetCaption(FormCaption);
  SetBounds(192, 107, 471, 282);
  Font()->SetName("MS Sans Serif");

  PageControl1 = new TPageControl(this);
  PageControl1->SetName("PageControl1");
  PageControl1->SetParent(this);
  PageControl1->SetAlign(alClient);
  cIzdaja = new TTabSheet(this);
  cIzdaja->SetName("cIzdaja");
  cIzdaja->SetCaption("Izdaja blaga");
  cIzdaja->SetPageControl(PageControl1);
  cPrevzem = new TTabSheet(this);
  cPrevzem->SetName("cPrevzem");
  cPrevzem->SetCaption("Prevzem blaga");
  cPrevzem->SetPageControl(PageControl1);

  BuildPage(this, cIzdaja, "Izd", 1,
            {fKljucIzdOD, fKljucIzdDO, fFileNameIzd, fStevPrenosaIzd, gArtikliIzd, gPrometIzd, bKreirajIzd, bKonecIzd});
  BuildPage(this, cPrevzem, "Pre", 7,
            {fKljucPreOD, fKljucPreDO, fFileNamePre, fStevPrenosaPre, gArtikliPre, gPrometPre, bKreirajPre, bKonecPre});
  PageControl1->SetActivePage(cIzdaja);

  bKreirajIzd->OnClick = [this](TObject* Sender) { bKreirajIzdClick(Sender); };
  bKreirajPre->OnClick = [this](TObject* Sender) { bKreirajPreClick(Sender); };
  bKonecIzd->OnClick = [this](TObject* Sender) { bKonecIzdClick(Sender); };
  bKonecPre->OnClick = [this](TObject* Sender) { bKonecIzdClick(Sender); };
  OnCreate = [this](TObject* Sender) { FormCreate(Sender); };
  OnClose = [this](TObject* Sender, TCloseAction& Action) { FormClose(Sender, Action); };
}

void TMain::FormCreate(TObject* Sender) {
  try {
    Font()->SetName("MS Serif");
    Font()->SetName("MS Sans Serif");
    ReadProgramSettings();
    const std::string company = GetStringFromIniFile("Program", "Podjetje", "");
    SetCaption(std::string(FormCaption) + " " + company);
    Application->SetTitle("Brintel KolvarIzdaja " + company);

    const auto stored = ReadKolvar();
    auto value = [&](size_t Index) { return stored[Index].value_or(KolvarKeys[Index].Default); };
    fKljucIzdOD->SetText(value(0));
    fKljucIzdDO->SetText(value(1));
    fFileNameIzd->SetText(value(2));
    fStevPrenosaIzd->SetValue(TransferNumber(value(3)));
    gArtikliIzd->SetProgress(0);
    gPrometIzd->SetProgress(0);

    fKljucPreOD->SetText(value(4));
    fKljucPreDO->SetText(value(5));
    fFileNamePre->SetText(value(6));
    fStevPrenosaPre->SetValue(TransferNumber(value(7)));
    gArtikliPre->SetProgress(0);
    gPrometPre->SetProgress(0);
    // What the file holds as the window shows it: a missing key is its default, a number as it
    // would be written. An untouched value is then never written back.
    for (int i = 0; i < int(FStored.size()); ++i) FStored[size_t(i)] = LastUsedValue(i);

    TestBuildNo(ParamStr(0), true);
  } catch (Exception& E) {
    WriteErrorLog(&E, Sender, "FormCreate");
  }
}

void TMain::FormClose(TObject* Sender, TCloseAction& Action) {
  (void)Sender;
  if (FExporting > 0) {
    // Closing now would store the transfer number before the export raised it.
    Action = caNone;
    FCloseWaiting = true;
    return;
  }
  SaveLastUsedValues({pgIzdaja, pgPrevzem});
}

std::string TMain::LastUsedValue(int Index) {
  const bool izd = Index < ValuesPerPage;
  switch (Index % ValuesPerPage) {
    case 0: return (izd ? fKljucIzdOD : fKljucPreOD)->Text();
    case 1: return (izd ? fKljucIzdDO : fKljucPreDO)->Text();
    case 2: return (izd ? fFileNameIzd : fFileNamePre)->Text();
    default: return TransferNumberText(izd ? fStevPrenosaIzd : fStevPrenosaPre);
  }
}

bool TMain::SaveLastUsedValues(std::initializer_list<TPage> Pages) {
  if (!IniFile) return true;  // the settings were never read: there is no file to keep them in
  std::vector<std::exception_ptr> failures;
  for (TPage page : Pages)
    for (int i = page * ValuesPerPage; i < (page + 1) * ValuesPerPage; ++i) {
      const std::string value = LastUsedValue(i);
      if (FStored[size_t(i)] == value) continue;
      try {
        IniFile->WriteString("Kolvar", KolvarKeys[i].Key, value);
        FStored[size_t(i)] = value;
      } catch (Exception&) {
        failures.push_back(std::current_exception());
      }
    }
  if (failures.empty()) return true;
  Screen->SetCursor(crArrow);
  MessageDlg("Zadnjih vrednosti ni bilo mogoče shraniti v datoteko " + IniFile->MappedFileName() +
                 " ! Številka prenosa: izdaja " +
                 LastUsedValue(pgIzdaja * ValuesPerPage + 3) + ", prevzem " +
                 LastUsedValue(pgPrevzem * ValuesPerPage + 3) + ".",
             mtError, {mbOK});
  for (const auto& f : failures) {
    try {
      std::rethrow_exception(f);
    } catch (Exception& E) {
      WriteErrorLog(&E, Application, "WriteStringToIniFile");
    }
  }
  return false;
}

void TMain::RunExports(const std::function<void()>& Exports) {
  ++FExporting;
  auto ended = [this] {
    // A close asked for while the dropped input is handled waits too.
    Application->DiscardInput();
    if (--FExporting > 0 || !FCloseWaiting) return;
    FCloseWaiting = false;
    Close();
  };
  try {
    Exports();
  } catch (...) {
    ended();
    throw;
  }
  ended();
}

void TMain::bKonecIzdClick(TObject* Sender) {
  (void)Sender;
  Close();
}

void TMain::bKreirajIzdClick(TObject* Sender) {
  (void)Sender;
  RunExports([this] {
    const std::string from = fKljucIzdOD->Text();
    const std::string to = fKljucIzdDO->Text();
    CheckKeyRange(from, to);
    ResetGauges(gArtikliIzd, gPrometIzd);
    ExportArtikli(from, to, fFileNameIzd->Text(), gArtikliIzd);
    ExportPrometIzd();
  });
}

void TMain::bKreirajPreClick(TObject* Sender) {
  (void)Sender;
  RunExports([this] {
    const std::string from = fKljucPreOD->Text();
    const std::string to = fKljucPreDO->Text();
    CheckKeyRange(from, to);
    ResetGauges(gArtikliPre, gPrometPre);
    ExportArtikli(from, to, fFileNamePre->Text(), gArtikliPre);
    ExportPrometPre();
  });
}

std::string TMain::FormatNumber(int64_t Value) {
  const std::string s = FloatToStrSQL(static_cast<double>(Value) / 10000);
  const size_t p = s.find('.');
  if (p == std::string::npos) return s + ".00";
  return s.substr(0, p + 1) + (s.substr(p + 1) + "00").substr(0, 2);
}
