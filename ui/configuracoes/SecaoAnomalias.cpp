/*
 * Builds the form part that edits the backup size check and the monitoring address, and moves both
 * between its fields and the configuration row. The constructor lays out the widgets, Preencher
 * copies the row into them, and Gravar copies them back through GravarSeDiferente. Preencher has
 * to run before Gravar, because Gravar writes whatever the fields hold at that moment. Columns
 * still null are shown as the check turned on with limits of 50% and 70%, so the next Gravar
 * stores those values.
 */
#include "ui/configuracoes/SecaoAnomalias.h"

#include "store/RowSet.h"
#include "ui/comum/Visual.h"
#include "ui/configuracoes/RegrasConfiguracao.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

using namespace Qt::StringLiterals;
namespace C = TVisual;

namespace {
constexpr int KGrupoPadrao = 50;
constexpr int KTotalPadrao = 70;

QSpinBox *Percentual(QWidget *APai, const QString &ANome)
{
    auto *S = new QSpinBox(APai);
    S->setObjectName(ANome);
    // setValue clamps to this range, so a stored 0 appears as 1 and a stored 150 as 100, and
    // Gravar then writes the clamped number back.
    S->setRange(1, 100);
    S->setSuffix(u" %"_s);
    return S;
}
} // namespace

TSecaoAnomalias::TSecaoAnomalias(QWidget *AParent) : QWidget(AParent)
{
    setObjectName(u"secGeralAnomalias"_s);
    int L = 0;
    auto *G = C::GradeFormulario(this, L, u"VERIFICAÇÃO DE TAMANHO DO BACKUP"_s);
    chkGeralAnomalias = new QCheckBox(u"Avisar quando o backup ficar muito menor que os anteriores"_s, this);
    chkGeralAnomalias->setObjectName(u"chkGeralAnomalias"_s);
    G->addWidget(chkGeralAnomalias, L++, 1);
    G->addWidget(C::Dica(u"Sinal de pasta vazia ou inacessível."_s, this), L++, 1);

    spnGeralAnomaliaGrupo = Percentual(this, u"spnGeralAnomaliaGrupo"_s);
    auto *LinhaGrupo = new QWidget(this);
    auto *HG = new QHBoxLayout(LinhaGrupo);
    HG->setContentsMargins(0, 0, 0, 0);
    HG->addWidget(spnGeralAnomaliaGrupo);
    QLabel *DicaGrupo = C::Dica(u"da mediana dos últimos backups (por grupo de pastas e tipo de documento fiscal)"_s,
                                LinhaGrupo);
    DicaGrupo->setWordWrap(true);
    HG->addWidget(DicaGrupo, 1);
    // A caption is placed at L and its field at L++, so both share one row and the counter moves
    // on only after the field.
    G->addWidget(C::Rotulo(u"Limite por grupo:"_s, this), L, 0);
    G->addWidget(LinhaGrupo, L++, 1);

    spnGeralAnomaliaTotal = Percentual(this, u"spnGeralAnomaliaTotal"_s);
    auto *LinhaTotal = new QWidget(this);
    auto *HT = new QHBoxLayout(LinhaTotal);
    HT->setContentsMargins(0, 0, 0, 0);
    HT->addWidget(spnGeralAnomaliaTotal);
    HT->addWidget(C::Dica(u"da mediana (arquivo completo e cópia do banco)"_s, LinhaTotal), 1);
    G->addWidget(C::Rotulo(u"Limite do backup inteiro:"_s, this), L, 0);
    G->addWidget(LinhaTotal, L++, 1);
    // A disabled box keeps its number, and Gravar still stores it, so the limits survive turning
    // the check off and on.
    connect(chkGeralAnomalias, &QCheckBox::toggled, spnGeralAnomaliaGrupo, &QWidget::setEnabled);
    connect(chkGeralAnomalias, &QCheckBox::toggled, spnGeralAnomaliaTotal, &QWidget::setEnabled);

    G->setRowMinimumHeight(L++, 6);
    G->addWidget(C::TituloSecao(u"MONITORAMENTO EXTERNO"_s, this), L++, 0, 1, 2);
    edtGeralUrlMonitoramento = new QLineEdit(this);
    edtGeralUrlMonitoramento->setObjectName(u"edtGeralUrlMonitoramento"_s);
    // Stored protected (nonce, tag, base64) in a column of 500.
    edtGeralUrlMonitoramento->setMaxLength(330);
    edtGeralUrlMonitoramento->setPlaceholderText(u"https://monitor.exemplo.com.br/api/push/abc123"_s);
    G->addWidget(C::Rotulo(u"URL de monitoramento:"_s, this), L, 0);
    G->addWidget(edtGeralUrlMonitoramento, L++, 1);
    // Long: wraps within the page's width (the page scrolls only down).
    QLabel *Uso = C::Dica(u"Vazio = desativado. O backup chama <url>/start ao começar, <url> ao terminar com sucesso "
                          "e <url>/fail em caso de falha. Termine a URL com #post para receber o resumo no corpo (POST)."_s,
                          this);
    Uso->setWordWrap(true);
    G->addWidget(Uso, L++, 1);
}

void TSecaoAnomalias::Preencher(const TRowSet &AConfig)
{
    // Only an exact "N" turns the check off; a null column or any other text leaves it on.
    chkGeralAnomalias->setChecked(AConfig.EhNulo(u"ANOMALIA_ATIVA"_s) || AConfig.AsString(u"ANOMALIA_ATIVA"_s) != u"N"_s);
    spnGeralAnomaliaGrupo->setValue(AConfig.EhNulo(u"ANOMALIA_PCT_GRUPO"_s) ? KGrupoPadrao
                                                                           : AConfig.AsInteger(u"ANOMALIA_PCT_GRUPO"_s));
    spnGeralAnomaliaTotal->setValue(AConfig.EhNulo(u"ANOMALIA_PCT_TOTAL"_s) ? KTotalPadrao
                                                                           : AConfig.AsInteger(u"ANOMALIA_PCT_TOTAL"_s));
    // toggled fires only when the state changes. A new section starts unchecked with both limits
    // enabled, so loading "N" emits nothing and these calls are what disables them.
    spnGeralAnomaliaGrupo->setEnabled(chkGeralAnomalias->isChecked());
    spnGeralAnomaliaTotal->setEnabled(chkGeralAnomalias->isChecked());
    edtGeralUrlMonitoramento->setText(AConfig.AsString(u"URL_MONITORAMENTO"_s));
}

void TSecaoAnomalias::Gravar(TRowSet &AConfig) const
{
    GravarSeDiferente(AConfig, u"ANOMALIA_ATIVA"_s, chkGeralAnomalias->isChecked() ? u"S"_s : u"N"_s);
    GravarSeDiferente(AConfig, u"ANOMALIA_PCT_GRUPO"_s, spnGeralAnomaliaGrupo->value());
    GravarSeDiferente(AConfig, u"ANOMALIA_PCT_TOTAL"_s, spnGeralAnomaliaTotal->value());
    // Blanks pasted around the address are dropped, so a field with nothing but spaces is stored
    // as empty, which means monitoring off.
    GravarSeDiferente(AConfig, u"URL_MONITORAMENTO"_s, edtGeralUrlMonitoramento->text().trimmed());
}
