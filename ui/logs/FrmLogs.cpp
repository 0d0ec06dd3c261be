/*
 * Drives the window that lists the system's log entries, shows one in full and can delete entries.
 * CarregarLista has DmBackup load the entries for the chosen level and period, then fills the
 * model from its cdsLogs set. The detail is read back from the model's cells, so it shows the same
 * text as the list. Deleting asks first, then reloads the list. The constructor loads nothing: the
 * list stays empty until Atualizar or one of the buttons calls CarregarLista.
 */
#include "ui/logs/FrmLogs.h"

#include "store/DmBackup.h"
#include "ui/comum/CaixaMensagem.h"
#include "ui/comum/ModeloRowSet.h"
#include "ui/comum/Visual.h"
#include "util/ErroLumivo.h"
#include "util/LumivoUtil.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

const QColor KFundoPar{0xFF, 0xF5, 0xF5};   // even rows and the detail panel
const QColor KTituloDetalhe{0x22, 0x77, 0xCC};

// One period choice: the text in the list and the number of days it stands for.
struct TPeriodo {
    QString Item;
    int Dias;
};

// The table is built on the first call and shared afterwards. Its order is the order of
// cmbFiltroDias, so an index in one is valid in the other.
const QList<TPeriodo> &Periodos()
{
    static const QList<TPeriodo> P = {
        {u"Últimas 24 horas"_s, 1},
        {u"Últimos 7 dias"_s, 7},
        {u"Últimos 30 dias"_s, 30},
    };
    return P;
}

} // namespace

TFrmLogs::TFrmLogs(QWidget *AParent) : QWidget(AParent)
{
    setObjectName(u"FrmLogs"_s);
    // Has to run before AplicarEstilo, which uses the widgets created here.
    ConfigurarJanela();
    AplicarEstilo();
}

TFrmLogs::~TFrmLogs() = default;

int TFrmLogs::DiasDoPeriodo(int AIndice)
{
    // An index outside the list takes the second entry: 0 gives 1 day, 2 gives 30, and the -1 of
    // an empty selection gives 7.
    return Periodos().value(AIndice, Periodos().at(1)).Dias;
}

// Text colour of an entry's row. INFO has no case of its own and gets the normal dark text, as
// does a level not listed here.
QColor TFrmLogs::CorDoNivel(const QString &ANivel)
{
    if (ANivel == u"ERRO"_s)
        return TEstilo::Erro;
    if (ANivel == u"AVISO"_s)
        return TEstilo::Alerta;
    if (ANivel == u"DEBUG"_s)
        return TEstilo::TextoApagado;
    return TEstilo::TextoEscuro;
}

void TFrmLogs::ConfigurarJanela()
{
    setWindowTitle(u"Lumivo Backup — Logs do Sistema"_s);
    resize(1000, 680);
    TVisual::CentrarNaTela(this);

    auto *Raiz = new QVBoxLayout(this);
    Raiz->setContentsMargins(0, 0, 0, 0);
    Raiz->setSpacing(0);

    // Header
    pnlCabecalho = TVisual::Faixa(this, u"pnlCabecalho"_s, 70, TEstilo::Fundo);
    lblTitulo = new QLabel(u"Logs do Sistema"_s, pnlCabecalho);
    lblTitulo->setObjectName(u"lblTitulo"_s);
    // Title and subtitle have fixed positions in the header instead of a layout, so a larger font
    // needs new numbers here.
    lblTitulo->setGeometry(24, 12, 600, 28);
    lblSubtitulo = new QLabel(u"Registro detalhado de todas as operações do sistema"_s, pnlCabecalho);
    lblSubtitulo->setObjectName(u"lblSubtitulo"_s);
    lblSubtitulo->setGeometry(24, 42, 600, 18);
    auto *Linha = new QFrame(this);
    Linha->setObjectName(u"linCabecalho"_s);
    Linha->setFixedHeight(1);
    TVisual::Fundo(Linha, TEstilo::Linha);
    Raiz->addWidget(pnlCabecalho);
    Raiz->addWidget(Linha);

    // Filter bar
    pnlFiltros = TVisual::Faixa(this, u"pnlFiltros"_s, 46, TEstilo::Fundo);
    auto *Filtros = new QHBoxLayout(pnlFiltros);
    Filtros->setContentsMargins(24, 8, 24, 8);
    Filtros->setSpacing(8);
    auto *lblNivel = new QLabel(u"Nível:"_s, pnlFiltros);
    cmbFiltroNivel = TVisual::ListaEscolha(pnlFiltros, u"cmbFiltroNivel"_s, 120,
                                           {u"Todos"_s, u"INFO"_s, u"AVISO"_s, u"ERRO"_s});
    auto *lblPeriodo = new QLabel(u"Período:"_s, pnlFiltros);
    QStringList Itens;
    for (const TPeriodo &P : Periodos())
        Itens.append(P.Item);
    cmbFiltroDias = TVisual::ListaEscolha(pnlFiltros, u"cmbFiltroDias"_s, 150, Itens);
    // Starts at "Últimos 7 dias", the same entry DiasDoPeriodo falls back to.
    cmbFiltroDias->setCurrentIndex(1);
    btnFiltrar = new QPushButton(u"Filtrar"_s, pnlFiltros);
    btnFiltrar->setObjectName(u"btnFiltrar"_s);
    btnFiltrar->setFixedSize(80, 30);
    btnAtualizar = new QPushButton(u"Atualizar"_s, pnlFiltros);
    btnAtualizar->setObjectName(u"btnAtualizar"_s);
    btnAtualizar->setFixedSize(100, 30);
    btnLimpar = new QPushButton(u"Limpar Logs"_s, pnlFiltros);
    btnLimpar->setObjectName(u"btnLimpar"_s);
    btnLimpar->setFixedSize(120, 30);
    Filtros->addWidget(lblNivel);
    Filtros->addWidget(cmbFiltroNivel);
    Filtros->addSpacing(12);
    Filtros->addWidget(lblPeriodo);
    Filtros->addWidget(cmbFiltroDias);
    Filtros->addSpacing(12);
    Filtros->addWidget(btnFiltrar);
    Filtros->addWidget(btnAtualizar);
    Filtros->addWidget(btnLimpar);
    Filtros->addStretch(1);
    Raiz->addWidget(pnlFiltros);

    // Entry list
    lvLogs = new QTableView(this);
    lvLogs->setObjectName(u"lvLogs"_s);
    FModelo = new TModeloRowSet(lvLogs);
    // MostrarDetalhe reads these columns by number, 0 to 3, so a change of order here must be made
    // there too.
    FModelo->DefinirColunas({
        {u"DT_EVENTO"_s, u"Data/Hora"_s,
         [](const TRowSet &S) { return TLumivoUtil::FormatarDataHora(S.AsDateTime(u"DT_EVENTO"_s)); }},
        {u"NIVEL"_s, u"Nível"_s, {}},
        {u"CATEGORIA"_s, u"Categoria"_s, {}},
        {u"MENSAGEM"_s, u"Mensagem"_s, {}},
    });
    FModelo->DefinirCorTexto([](const TRowSet &S, int) { return CorDoNivel(S.AsString(u"NIVEL"_s)); });
    FModelo->DefinirCorFundo([](const TRowSet &, int ALinha) { return ALinha % 2 == 0 ? KFundoPar : TEstilo::Branco; });
    lvLogs->setModel(FModelo);
    TVisual::ListaRelatorio(lvLogs);
    const int Larguras[] = {140, 70, 100, 620};
    // The widths add up to 930. The message column's 620 is only a start, because the last section
    // is stretched to the edge just below.
    for (int I = 0; I < 4; ++I)
        lvLogs->setColumnWidth(I, Larguras[I]);
    lvLogs->horizontalHeader()->setStretchLastSection(true);
    Raiz->addWidget(lvLogs, 1);
    // Follows the current row, so moving with the arrow keys updates the detail as a click does.
    // The connection needs the selection model that setModel created above.
    connect(lvLogs->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &AAtual) {
                // Without a current row the index is invalid and its row would be -1; the detail
                // then keeps its text.
                if (AAtual.isValid())
                    MostrarDetalhe(AAtual.row());
            });

    // Detail panel
    pnlDetalhe = TVisual::Faixa(this, u"pnlDetalhe"_s, 120, KFundoPar);
    auto *Detalhe = new QVBoxLayout(pnlDetalhe);
    Detalhe->setContentsMargins(24, 6, 24, 4);
    Detalhe->setSpacing(2);
    lblDetalheTitulo = new QLabel(u"DETALHE DO LOG"_s, pnlDetalhe);
    lblDetalheTitulo->setObjectName(u"lblDetalheTitulo"_s);
    mmoDetalhe = new QPlainTextEdit(pnlDetalhe);
    mmoDetalhe->setObjectName(u"mmoDetalhe"_s);
    mmoDetalhe->setReadOnly(true);
    mmoDetalhe->setFixedHeight(92);
    mmoDetalhe->setFrameShape(QFrame::NoFrame);
    mmoDetalhe->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Detalhe->addWidget(lblDetalheTitulo);
    Detalhe->addWidget(mmoDetalhe);
    Raiz->addWidget(pnlDetalhe);

    // Footer
    pnlRodape = TVisual::Faixa(this, u"pnlRodape"_s, 50, TEstilo::Fundo);
    auto *Rodape = new QHBoxLayout(pnlRodape);
    Rodape->setContentsMargins(24, 8, 24, 8);
    lblContador = new QLabel(u"0 log(s) encontrado(s)"_s, pnlRodape);
    lblContador->setObjectName(u"lblContador"_s);
    btnFechar = new QPushButton(u"Fechar"_s, pnlRodape);
    btnFechar->setObjectName(u"btnFechar"_s);
    btnFechar->setFixedSize(96, 34);
    Rodape->addWidget(lblContador);
    Rodape->addStretch(1);
    Rodape->addWidget(btnFechar);
    Raiz->addWidget(pnlRodape);

    connect(btnFiltrar, &QPushButton::clicked, this, &TFrmLogs::btnFiltrarClick);
    connect(btnAtualizar, &QPushButton::clicked, this, &TFrmLogs::btnAtualizarClick);
    connect(btnLimpar, &QPushButton::clicked, this, &TFrmLogs::btnLimparClick);
    connect(btnFechar, &QPushButton::clicked, this, &TFrmLogs::btnFecharClick);
}

void TFrmLogs::AplicarEstilo()
{
    TVisual::Fundo(this, TEstilo::Fundo);
    setFont(TEstilo::Fonte(9));
    lblTitulo->setFont(TEstilo::Fonte(14, true));
    TVisual::CorTexto(lblTitulo, TEstilo::TextoEscuro);
    TVisual::CorTexto(lblSubtitulo, TEstilo::TextoApagado);
    TVisual::BotaoPlano(btnFiltrar, TEstilo::Verde, TEstilo::Branco, true);
    TVisual::BotaoPlano(btnAtualizar, TEstilo::Linha, TEstilo::TextoEscuro, false);
    TVisual::BotaoPlano(btnLimpar, TEstilo::Erro, TEstilo::Branco, true);
    TVisual::BotaoPlano(btnFechar, TEstilo::Linha, TEstilo::TextoEscuro, false);
    lblDetalheTitulo->setFont(TEstilo::Fonte(9, true));
    TVisual::CorTexto(lblDetalheTitulo, KTituloDetalhe);
    QFont Mono(u"Consolas"_s, 9);
    // Families are tried in this order, and the hint asks for another monospaced font if none is
    // installed. The detail's labels are aligned with blanks and rely on it.
    Mono.setFamilies({u"Consolas"_s, u"DejaVu Sans Mono"_s, u"Noto Sans Mono"_s});
    Mono.setStyleHint(QFont::Monospace);
    mmoDetalhe->setFont(Mono);
    QPalette P = mmoDetalhe->palette();
    // Base is the colour behind the text of an edit field, so the text area blends with the panel
    // around it.
    P.setColor(QPalette::Base, KFundoPar);
    P.setColor(QPalette::Text, TEstilo::TextoEscuro);
    mmoDetalhe->setPalette(P);
    TVisual::CorTexto(lblContador, TEstilo::TextoSecundario);
}

void TFrmLogs::Atualizar()
{
    CarregarLista();
}

void TFrmLogs::btnFiltrarClick()
{
    CarregarLista();
}

void TFrmLogs::btnAtualizarClick()
{
    CarregarLista();
    // The newest entry is the first row: show it.
    lvLogs->scrollToTop();
}

// Reloads the list from the filters as they stand now; a choice changed in a combo box has no
// effect until this runs.
void TFrmLogs::CarregarLista()
{
    const int Dias = DiasDoPeriodo(cmbFiltroDias->currentIndex());
    const QString Nivel = cmbFiltroNivel->currentIndex() <= 0 ? QString() : cmbFiltroNivel->currentText();
    lvLogs->setUpdatesEnabled(false);
    // Cleared before the load, so a failure leaves an empty list that agrees with the 0 in the
    // counter.
    FModelo->Limpar();
    try {
        // The rows come back through cdsLogs and not as a result, so the model can be filled only
        // after this call.
        DmBackup->CarregarLogs(0, Nivel, Dias);
        FModelo->Carregar(DmBackup->cdsLogs);
    } catch (const std::exception &E) {
        // Painting is switched back on before the message; without this the list would stay frozen
        // after an error.
        lvLogs->setUpdatesEnabled(true);
        lblContador->setText(u"%1 log(s) encontrado(s)"_s.arg(0));
        TCaixaMensagem::Erro(MensagemDaExcecao(E));
        return;
    }
    lvLogs->setUpdatesEnabled(true);
    lblContador->setText(u"%1 log(s) encontrado(s)"_s.arg(FModelo->rowCount()));
}

void TFrmLogs::MostrarDetalhe(int ALinha)
{
    // Gives the cell's display text, so the date appears already formatted as in the list.
    const auto Celula = [this, ALinha](int AColuna) {
        return FModelo->data(FModelo->index(ALinha, AColuna)).toString();
    };
    // The four texts go in through one arg call, so a "%1" inside a log message stays as it is.
    mmoDetalhe->setPlainText(u"Data/Hora : %1\nNível     : %2\nCategoria : %3\n\nMensagem:\n%4"_s.arg(
        Celula(0), Celula(1), Celula(2), Celula(3)));
}

void TFrmLogs::btnLimparClick()
{
    // Any answer but yes leaves the logs untouched.
    if (!TCaixaMensagem::Perguntar(
            u"Deseja apagar todos os logs do período selecionado?\r\nEsta ação não pode ser desfeita."_s))
        return;
    // Takes the period from the combo box at this moment, not the one last loaded: with a list of
    // 7 days and the box since moved to 30, 30 is passed. The level choice is not passed on.
    const int Dias = DiasDoPeriodo(cmbFiltroDias->currentIndex());
    try {
        DmBackup->LimparLogs(Dias);
    } catch (const std::exception &E) {
        TCaixaMensagem::Erro(u"Erro ao apagar logs: "_s + MensagemDaExcecao(E));
        return;
    }
    // The list is reloaded before the message, so the user sees the result behind it.
    CarregarLista();
    TCaixaMensagem::Informacao(u"Logs apagados com sucesso."_s);
}

void TFrmLogs::btnFecharClick()
{
    // Goes through closeEvent, so the button and the title bar behave alike.
    close();
}

void TFrmLogs::closeEvent(QCloseEvent *AEvento)
{
    // Closing only hides: the filters, the list and the detail stay as they
    // were, and the next opening refreshes the list with those filters.
    AEvento->ignore();
    hide();
}
