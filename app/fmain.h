#pragma once
// The program's one window: the goods-issue and goods-receipt pages, their last-used values and
// the three export files (articles ".ART", goods issue ".VEN", goods receipt ".NOT").
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "forms.h"
#include "numedit.h"
#include "widgets.h"

class TMain : public TForm {
public:
  explicit TMain(TComponent* AOwner);

  TPageControl* PageControl1;
  TTabSheet* cIzdaja;   // "Izdaja blaga"
  TTabSheet* cPrevzem;  // "Prevzem blaga"

  TEdit* fKljucIzdOD;
  TEdit* fKljucIzdDO;
  TEdit* fFileNameIzd;
  TNumberEdit* fStevPrenosaIzd;
  TGauge* gArtikliIzd;
  TGauge* gPrometIzd;
  TButton* bKreirajIzd;
  TButton* bKonecIzd;

  TEdit* fKljucPreOD;
  TEdit* fKljucPreDO;
  TEdit* fFileNamePre;
  TNumberEdit* fStevPrenosaPre;
  TGauge* gArtikliPre;
  TGauge* gPrometPre;
  TButton* bKreirajPre;
  TButton* bKonecPre;

  // Reads the program settings, restores the last-used values of both pages and runs the
  // build-number check. A failure is logged under "FormCreate" and ends the handler.
  void FormCreate(TObject* Sender);
  // Writes the last-used values of both pages to [Kolvar]; during an export the window stays
  // open and closes when the export ends.
  void FormClose(TObject* Sender, TCloseAction& Action);
  // Both "Konec" buttons: closes the window.
  void bKonecIzdClick(TObject* Sender);
  // "Kreiraj" on the issue page: checks the key range, then the articles and the issue file.
  void bKreirajIzdClick(TObject* Sender);
  // Writes FileName + ".ART" for the key range, advancing Gauge.
  void ExportArtikli(const std::string& KljucOD, const std::string& KljucDO,
                     const std::string& FileName, TGauge* Gauge);
  // Writes fFileNameIzd + ".VEN"; raises fStevPrenosaIzd by one once the file is complete and
  // stores the page's last-used values at once.
  void ExportPrometIzd();
  // An amount given in ten-thousandths, with a point and exactly two decimals, cut, not rounded.
  static std::string FormatNumber(int64_t Value);
  // "Kreiraj" on the receipt page: the articles and the receipt file.
  void bKreirajPreClick(TObject* Sender);
  // Writes fFileNamePre + ".NOT"; raises fStevPrenosaPre by one once the file is complete and
  // stores the page's last-used values at once.
  void ExportPrometPre();

  ZEL_CLASS(TMain, TForm)

private:
  enum TPage { pgIzdaja, pgPrevzem };
  static constexpr int ValuesPerPage = 4;
  // A value of [Kolvar] as the window shows it now.
  std::string LastUsedValue(int Index);
  // Writes those values of the pages that differ from what this copy of the program last read
  // from the INI file or wrote there; a copy the clerk left alone so never writes back an older
  // transfer number that another copy stored meanwhile. A failure is shown at once, with the
  // numbers to carry over, and logged; false then.
  bool SaveLastUsedValues(std::initializer_list<TPage> Pages);
  // Runs the exports of one press of "Kreiraj". Input that reached the window meanwhile is
  // dropped when they end (a second click would be a second export), and a close asked for
  // meanwhile is done then.
  void RunExports(const std::function<void()>& Exports);

  // [Kolvar] as last read or written, in the order of LastUsedValue; nothing before it was read.
  std::array<std::optional<std::string>, 2 * ValuesPerPage> FStored;
  int FExporting = 0;
  bool FCloseWaiting = false;
};

extern TMain* Main;
