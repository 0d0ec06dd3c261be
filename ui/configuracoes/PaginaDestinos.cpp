/*
 * Edits up to three backup destinations, pairing rows of DmBackup's destination set with panels by
 * position. Carregar loads the rows and Preencher fills the panels, noting the kind each one ended
 * up showing; Gravar repeats the same walk and compares with that note before it writes a kind.
 * AtualizarDestino derives what is enabled and visible from a panel's flag and kind, and has to
 * run after any change to either. UsaServidor decides whether a panel's path counts, which the
 * folder test, the validation data and the folder list depend on. The folder test runs through
 * FTestes on values copied from the controls beforehand.
 */
#include "ui/configuracoes/PaginaDestinos.h"

#include "engine/destinos/TesteDestino.h"
#include "engine/destinos/TipoDestino.h"
#include "store/DmBackup.h"
#include "store/RowSet.h"
#include "ui/comum/CaixaMensagem.h"
#include "ui/comum/Visual.h"
#include "ui/configuracoes/PainelFtp.h"
#include "ui/configuracoes/PaginaGeral.h"
#include "ui/configuracoes/RegrasConfiguracao.h"
#include "ui/configuracoes/TesteConfiguracao.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
namespace C = TVisual;

TPaginaDestinos::TPaginaDestinos(QWidget *AParent) : TPaginaConfiguracao(AParent), FTestes(u"TesteDestinos"_s)
{
    setObjectName(u"tabDestinos"_s);
    C::Fundo(this, TEstilo::Branco);
    // The server fields of FTP destinations make the page taller than the
    // window: it scrolls.
    auto *Conteudo = C::ConteudoRolavel(this);
    auto *V = new QVBoxLayout(Conteudo);
    V->setContentsMargins(20, 12, 20, 12);
    V->setSpacing(10);
    V->addWidget(C::Informacao(u"Configure até 3 destinos de backup. O sistema gravará em todos os ativos."_s, Conteudo));

    // N counts from 1, as the object names and the public methods do, while FPaineis counts from
    // 0: panel 1 is FPaineis[0] and its box is chkDestino1Ativo. The lambdas capture N by value,
    // since the loop variable is gone by the time they run.
    for (int N = 1; N <= KPaineis; ++N) {
        auto *Quadro = new QFrame(Conteudo);
        Quadro->setObjectName(u"pnlDestino%1"_s.arg(N));
        // The selector names this one frame. A plain QFrame rule would also draw a border around
        // the labels inside, because QLabel derives from QFrame.
        Quadro->setStyleSheet(u"QFrame#pnlDestino%1 { border: 1px solid %2; }"_s.arg(N).arg(TEstilo::Hex(TEstilo::Linha)));
        auto *G = new QGridLayout(Quadro);
        G->setContentsMargins(12, 8, 12, 10);
        G->setHorizontalSpacing(10);
        G->setColumnStretch(2, 1);
        TPainel &P = FPaineis[N - 1];
        P.Ativo = new QCheckBox(Quadro);
        P.Ativo->setObjectName(u"chkDestino%1Ativo"_s.arg(N));
        G->addWidget(P.Ativo, 0, 0);
        G->addWidget(C::TituloSecao(u"DESTINO %1"_s.arg(N), Quadro), 0, 1, 1, 2);
        P.Tipo = new QComboBox(Quadro);
        P.Tipo->setObjectName(u"cmbDestino%1Tipo"_s.arg(N));
        for (const TLinhaTipoDestino &T : TTiposDestino::Todos())
            P.Tipo->addItem(TTiposDestino::Legenda(T));
        // Set before the signals are connected, so AtualizarDestino does not run on a panel whose
        // other controls are not created yet.
        P.Tipo->setCurrentIndex(0);
        G->addWidget(C::Rotulo(u"Tipo:"_s, Quadro), 1, 1);
        G->addWidget(P.Tipo, 1, 2, Qt::AlignLeft);
        P.Caminho = new QLineEdit(Quadro);
        P.Caminho->setObjectName(u"edtDestino%1Caminho"_s.arg(N));
        P.Procurar = C::BotaoSecundario(u"Procurar..."_s, Quadro);
        P.Procurar->setObjectName(u"btnDestino%1Browse"_s.arg(N));
        G->addWidget(C::Rotulo(u"Caminho:"_s, Quadro), 2, 1);
        G->addWidget(P.Caminho, 2, 2);
        G->addWidget(P.Procurar, 2, 3);
        P.Ftp = new TPainelFtp(N, Quadro);
        G->addWidget(P.Ftp, 3, 1, 1, 3);
        P.Testar = C::BotaoSecundario(u"Testar"_s, Quadro);
        P.Testar->setObjectName(u"btnDestino%1Testar"_s.arg(N));
        G->addWidget(P.Testar, 2, 4);
        V->addWidget(Quadro);
        // The server test reports busy and idle here. On idle both controls are enabled first and
        // AtualizarDestino then corrects the kind list, which depends on the flag; the signal is
        // passed on to the window in both cases.
        connect(P.Ftp, &TPainelFtp::OcupacaoMudou, this, [this, N](bool AOcupada) {
            // The panel under test keeps its kind and flag until it ends.
            FPaineis[N - 1].Ativo->setEnabled(!AOcupada);
            FPaineis[N - 1].Tipo->setEnabled(!AOcupada);
            if (!AOcupada)
                AtualizarDestino(N);
            emit OcupacaoMudou(AOcupada);
        });

        connect(P.Tipo, &QComboBox::currentIndexChanged, this, [this, N] { AtualizarDestino(N); });
        // The clicked signal comes from the user and not from setChecked, so code that sets the
        // flag has to call AtualizarDestino itself, as Preencher does. The kind list differs: its
        // signal also fires when code changes the index.
        connect(P.Ativo, &QCheckBox::clicked, this, [this, N] { AtualizarDestino(N); });
        connect(P.Procurar, &QPushButton::clicked, this, [this, N] { EscolherPastaPara(FPaineis[N - 1].Caminho); });
        connect(P.Testar, &QPushButton::clicked, this, [this, N] { TestarDestino(N); });
    }
    V->addStretch();
    // The panels start in the state an unchecked box gives.
    for (int N = 1; N <= KPaineis; ++N)
        AtualizarDestino(N);
}

TPaginaDestinos::~TPaginaDestinos() = default;

// An index outside 1 to 3 is ignored. Safe to call repeatedly, as it sets state from the current
// flag and kind and keeps nothing between calls.
void TPaginaDestinos::AtualizarDestino(int AIndice)
{
    if (AIndice < 1 || AIndice > KPaineis)
        return;
    const TPainel &P = FPaineis[AIndice - 1];
    const THabilitacaoDestino H = HabilitacaoDestino(P.Ativo->isChecked(), P.Tipo->currentIndex());
    P.Tipo->setEnabled(H.Tipo);
    P.Caminho->setEnabled(H.Caminho);
    P.Procurar->setEnabled(H.Procurar);
    // Null when the list index matches no known kind, for instance -1 with nothing selected; the
    // server panel is then hidden.
    const TLinhaTipoDestino *T = TTiposDestino::DoIndice(P.Tipo->currentIndex());
    P.Ftp->setVisible(T && T->Entrega == TFormaEntrega::ServidorFtp);
    P.Ftp->setEnabled(P.Ativo->isChecked());
    // Kinds that write into a local folder; a server has its own test.
    P.Testar->setEnabled(H.Procurar);
}

// True when the kind is FTP and its panel has a server filled in. An FTP destination without a
// server gives false and is still treated as a folder path by the callers.
bool TPaginaDestinos::UsaServidor(const TPainel &AP)
{
    const TLinhaTipoDestino *T = TTiposDestino::DoIndice(AP.Tipo->currentIndex());
    return T && T->Entrega == TFormaEntrega::ServidorFtp && AP.Ftp->TemServidor();
}

void TPaginaDestinos::TestarDestino(int AIndice)
{
    if (AIndice < 1 || AIndice > KPaineis)
        return;
    const TPainel &P = FPaineis[AIndice - 1];
    if (UsaServidor(P)) {
        TCaixaMensagem::Informacao(u"Este destino envia para um servidor: use \"Testar conexão\" no quadro do servidor."_s);
        return;
    }
    // Path and size are read here, on the main thread, and copied into the lambda, so the worker
    // does not touch a widget or DmBackup. Without DmBackup the size of the last archive counts as
    // 0.
    const QString Pasta = P.Caminho->text().trimmed();
    const qint64 Ultimo = DmBackup ? DmBackup->TamanhoUltimoBackup() : 0;
    ExecutarTesteConfiguracao(this, P.Testar, FTestes,
                              [Pasta, Ultimo] { return TTesteDestino::TestarPasta(Pasta, Ultimo); });
}

void TPaginaDestinos::Preencher(TRowSet &ADestinos)
{
    int N = 1;
    // Stops at the end of the set or after the third panel, whichever comes first: with two rows,
    // panel 3 is left alone; with five, rows 4 and 5 are not read.
    for (ADestinos.First(); !ADestinos.Eof() && N <= KPaineis; ADestinos.Next(), ++N) {
        const TPainel &P = FPaineis[N - 1];
        P.Ativo->setChecked(ADestinos.AsFlag(u"ATIVO"_s));
        P.Caminho->setText(ADestinos.AsString(u"CAMINHO"_s));
        P.Tipo->setCurrentIndex(IndiceTipoDestino(ADestinos.AsString(u"TIPO"_s)));
        // Read back from the list rather than taken from IndiceTipoDestino, so that it is the
        // index the list really shows. Gravar compares with it: loaded at 1 and still at 1 leaves
        // TIPO alone, moved to 2 writes the code of item 2.
        FTipoCarregado[N - 1] = P.Tipo->currentIndex();
        P.Ftp->Preencher(ADestinos);
        AtualizarDestino(N);
    }
}

void TPaginaDestinos::Gravar(TRowSet &ADestinos) const
{
    int N = 1;
    // Must visit the rows in the order Preencher saw them, since position is the one link between
    // a row and its panel.
    for (ADestinos.First(); !ADestinos.Eof() && N <= KPaineis; ADestinos.Next(), ++N) {
        const TPainel &P = FPaineis[N - 1];
        GravarSeDiferente(ADestinos, u"ATIVO"_s, P.Ativo->isChecked() ? u"S"_s : u"N"_s);
        GravarSeDiferente(ADestinos, u"CAMINHO"_s, P.Caminho->text().trimmed());
        // The kind is written only when the user picked another one: a
        // stored code the list does not know stays as it is.
        if (P.Tipo->currentIndex() >= 0 && P.Tipo->currentIndex() != FTipoCarregado[N - 1])
            GravarSeDiferente(ADestinos, u"TIPO"_s, CodigoTipoDestino(P.Tipo->currentIndex()));
        P.Ftp->Gravar(ADestinos);
        ADestinos.Post();
    }
}

QString TPaginaDestinos::Titulo() const
{
    return u"Destinos de Backup"_s;
}

QString TPaginaDestinos::Subtitulo() const
{
    return u"Configure até 3 destinos onde os backups serão salvos"_s;
}

void TPaginaDestinos::Carregar()
{
    QList<TCampoTexto> Campos;
    for (const TPainel &P : FPaineis)
        Campos.append({P.Caminho, u"CAMINHO"_s, u"Caminho do destino"_s});
    LimitarCampos(Campos, u"TB_DESTINOS"_s);
    DmBackup->CarregarDestinos();
    Preencher(DmBackup->cdsDestinos);
}

void TPaginaDestinos::Gravar()
{
    Gravar(DmBackup->cdsDestinos);
    DmBackup->SalvarDestinos();
}

// Reads the controls, so the checks see unsaved edits. DestinoAtivoSemCaminho is raised here but
// not cleared; the caller supplies it as false.
void TPaginaDestinos::ColetarValidacao(TDadosValidacao &ADados) const
{
    ADados.AlgumDestinoAtivo = AlgumAtivo();
    ADados.PastasDestinosAtivos = PastasAtivas();
    for (const TPainel &P : FPaineis) {
        const TLinhaTipoDestino *T = TTiposDestino::DoIndice(P.Tipo->currentIndex());
        // An unknown kind is held to need a path. An active FTP panel with a server passes with an
        // empty path.
        if (P.Ativo->isChecked() && (!T || T->TemCaminho) && !UsaServidor(P) && P.Caminho->text().trimmed().isEmpty())
            ADados.DestinoAtivoSemCaminho = true;
    }
}

// Checks the path texts of the three panels first, then the server fields of active FTP panels. It
// stops at the first failure, so message and focus belong to the same field.
bool TPaginaDestinos::Validar(QString *AMensagem, QWidget **AFoco)
{
    QList<TCampoTexto> Campos;
    for (const TPainel &P : FPaineis)
        Campos.append({P.Caminho, u"CAMINHO"_s, u"Caminho do destino"_s});
    if (!ValidarCampos(Campos, AMensagem, AFoco))
        return false;
    for (const TPainel &P : FPaineis) {
        const TLinhaTipoDestino *T = TTiposDestino::DoIndice(P.Tipo->currentIndex());
        if (P.Ativo->isChecked() && T && T->Entrega == TFormaEntrega::ServidorFtp && !P.Ftp->Validar(AMensagem, AFoco))
            return false;
    }
    return true;
}

bool TPaginaDestinos::AlgumAtivo() const
{
    for (const TPainel &P : FPaineis) {
        if (P.Ativo->isChecked())
            return true;
    }
    return false;
}

QStringList TPaginaDestinos::PastasAtivas() const
{
    QStringList R;
    for (const TPainel &P : FPaineis) {
        const TLinhaTipoDestino *T = TTiposDestino::DoIndice(P.Tipo->currentIndex());
        // An unknown kind counts as a folder here too. Blank paths are left out and the rest are
        // trimmed, in panel order; two panels with the same folder give it twice.
        if (P.Ativo->isChecked() && (!T || T->Entrega != TFormaEntrega::Rclone) && !UsaServidor(P)
            && !P.Caminho->text().trimmed().isEmpty())
            R << P.Caminho->text().trimmed();
    }
    return R;
}
