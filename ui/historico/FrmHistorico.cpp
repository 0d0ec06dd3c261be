/*
 * Drives the window that lists past backup runs, shows one run in detail and writes the period to
 * an HTML page. The constructor builds the widgets, then styles them, and loads nothing;
 * CarregarLista does the loading. It reads the chosen period into FHistorico and hands the model a
 * set filtered by status. A selected row is turned into a run ID, and that ID is looked up in
 * FHistorico to fill the detail and the anomaly strip. The export takes FHistorico as well, so the
 * status filter shapes the list alone.
 */
#include "ui/historico/FrmHistorico.h"

#include "store/DmBackup.h"
#include "ui/comum/CaixaMensagem.h"
#include "ui/comum/Dialogos.h"
#include "ui/comum/ModeloRowSet.h"
#include "ui/comum/Visual.h"
#include "ui/historico/PainelAnomalias.h"
#include "ui/historico/RelatorioHtml.h"
#include "util/ErroLumivo.h"
#include "util/LumivoUtil.h"
#include "util/Relogio.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPalette>
#include <QPushButton>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>

#include <iterator>

using namespace Qt::StringLiterals;

namespace {

const QColor FundoDetalhe{0xF8, 0xFF, 0xF8};   // detail panel and even rows

// One period choice: the text shown and the days it stands for. Texto is a bare UTF-16 literal,
// which lets the table below be constexpr.
struct TPeriodo {
    const char16_t *Texto;
    int Dias;
};
// The position in this table is also the index in cmbFiltroDias, which is filled from it in the
// same order, so a new period needs only a new entry here. An entry put before KPeriodoInicial
// shifts what that index means.
constexpr TPeriodo KPeriodos[] = {
    {u"Últimos 7 dias", 7},
    {u"Últimos 30 dias", 30},
    {u"Últimos 90 dias", 90},
    {u"Últimos 365 dias", 365},
};
// Index of "Últimos 30 dias": both the choice at startup and the fallback for an index outside the
// table.
constexpr int KPeriodoInicial = 1;

// Text colour of a run's row. The comparison is exact, so a status in another letter case, or one
// not listed here, gets the muted colour.
QColor CorDoStatus(const QString &AStatus)
{
    if (AStatus == u"SUCESSO"_s)
        return TEstilo::Verde;
    if (AStatus == u"FALHA"_s)
        return TEstilo::Erro;
    if (AStatus == u"PARCIAL"_s)
        return TEstilo::Alerta;
    return TEstilo::TextoApagado;
}

// The rows of ASet whose STATUS is exactly AStatus (every row when empty),
// in the set's order.
TRowSet FiltrarPorStatus(const TRowSet &ASet, const QString &AStatus)
{
    // The walk moves a cursor, so it runs on a copy and leaves ASet where it was.
    TRowSet Copia = ASet;
    if (AStatus.isEmpty())
        return Copia;
    // The result gets the columns before any row, so a status without matches still gives a set
    // with the right columns. With rows SUCESSO, FALHA, SUCESSO and AStatus "SUCESSO", the first
    // and third are copied and the second is skipped.
    TRowSet R(ASet.Nome());
    R.AbrirVazio(ASet.Colunas());
    for (Copia.First(); !Copia.Eof(); Copia.Next()) {
        if (Copia.AsString(u"STATUS"_s) != AStatus)
            continue;
        R.Append();
        for (const QString &C : ASet.Colunas())
            R.SetValor(C, Copia.Valor(C));
        R.Post();
    }
    R.AceitarAlteracoes();
    // Appending moved the cursor along; the caller gets the set at its first row.
    R.First();
    return R;
}

// Fixed-width font for the detail text, whose labels are padded with blanks and line up only when
// all characters are equally wide. The families are tried in order, and the style hint steers Qt
// to another monospaced font when none of them is installed.
QFont FonteMonoespacada()
{
    QFont F;
    F.setFamilies({u"Consolas"_s, u"DejaVu Sans Mono"_s, u"Liberation Mono"_s, u"Noto Mono"_s});
    F.setStyleHint(QFont::Monospace);
    F.setPointSize(9);
    return F;
}

} // namespace

TFrmHistorico::TFrmHistorico(QWidget *AParent) : QWidget(AParent)
{
    setObjectName(u"FrmHistorico"_s);
    // This must come before AplicarEstilo, which uses the widget pointers without checking them.
    ConfigurarJanela();
    AplicarEstilo();
}

TFrmHistorico::~TFrmHistorico() = default;

// Turns a list index into days. An index outside the table, such as the -1 of a combo box without
// a selection, falls back to KPeriodoInicial: 3 gives 365, while -1 and 4 both give 30.
int TFrmHistorico::DiasDoPeriodo(int AIndice)
{
    if (AIndice < 0 || AIndice >= int(std::size(KPeriodos)))
        AIndice = KPeriodoInicial;
    return KPeriodos[AIndice].Dias;
}

// Stacks the parts of the window from top to bottom in Raiz. Only the run list is added with a
// stretch factor, so it takes the extra height when the window grows. The object names set here
// are the keys of the style sheet in AplicarEstilo: renaming one drops its style without any
// error.
void TFrmHistorico::ConfigurarJanela()
{
    setWindowTitle(u"Lumivo Backup — Histórico"_s);
    resize(1000, 700);
    TVisual::CentrarNaTela(this);

    auto *Raiz = new QVBoxLayout(this);
    Raiz->setContentsMargins(0, 0, 0, 0);
    Raiz->setSpacing(0);

    // Header: title, subtitle and a line along the bottom edge.
    FCabecalho = TVisual::Faixa(this, u"pnlCabecalho"_s, 70, TEstilo::Fundo);
    auto *Cab = new QVBoxLayout(FCabecalho);
    Cab->setContentsMargins(0, 0, 0, 0);
    Cab->setSpacing(0);
    auto *Textos = new QVBoxLayout;
    Textos->setContentsMargins(20, 12, 20, 8);
    Textos->setSpacing(2);
    FTitulo = new QLabel(u"Histórico de Backups"_s, FCabecalho);
    FTitulo->setObjectName(u"lblTitulo"_s);
    FSubtitulo = new QLabel(u"Todos os backups executados pelo sistema"_s, FCabecalho);
    FSubtitulo->setObjectName(u"lblSubtitulo"_s);
    Textos->addWidget(FTitulo);
    Textos->addWidget(FSubtitulo);
    Textos->addStretch();
    Cab->addLayout(Textos, 1);
    auto *Linha = new QFrame(FCabecalho);
    Linha->setObjectName(u"linCabecalho"_s);
    Linha->setFixedHeight(1);
    Linha->setAttribute(Qt::WA_StyledBackground, true);
    Cab->addWidget(Linha);
    Raiz->addWidget(FCabecalho);

    // Filter bar.
    FBarraFiltros = TVisual::Faixa(this, u"pnlFiltros"_s, 46, TEstilo::Fundo);
    auto *Filtros = new QHBoxLayout(FBarraFiltros);
    Filtros->setContentsMargins(20, 8, 20, 8);
    Filtros->setSpacing(8);
    auto *RotuloStatus = new QLabel(u"Status:"_s, FBarraFiltros);
    cmbFiltroStatus = TVisual::ListaEscolha(FBarraFiltros, u"cmbFiltroStatus"_s, 120,
                                            {u"Todos"_s, u"SUCESSO"_s, u"FALHA"_s, u"PARCIAL"_s});
    auto *RotuloPeriodo = new QLabel(u"Período:"_s, FBarraFiltros);
    QStringList Periodos;
    for (const TPeriodo &P : KPeriodos)
        Periodos.append(QString::fromUtf16(P.Texto));
    cmbFiltroDias = TVisual::ListaEscolha(FBarraFiltros, u"cmbFiltroDias"_s, 150, Periodos);
    // Choosing another entry does not reload the list; only btnFiltrar is connected to
    // CarregarLista.
    cmbFiltroDias->setCurrentIndex(KPeriodoInicial);
    btnFiltrar = new QPushButton(u"Filtrar"_s, FBarraFiltros);
    btnFiltrar->setObjectName(u"btnFiltrar"_s);
    btnFiltrar->setFixedSize(80, 30);
    btnExportar = new QPushButton(u"Exportar HTML"_s, FBarraFiltros);
    btnExportar->setObjectName(u"btnExportar"_s);
    btnExportar->setFixedSize(120, 30);
    Filtros->addWidget(RotuloStatus);
    Filtros->addWidget(cmbFiltroStatus);
    Filtros->addSpacing(12);
    Filtros->addWidget(RotuloPeriodo);
    Filtros->addWidget(cmbFiltroDias);
    Filtros->addSpacing(12);
    Filtros->addWidget(btnFiltrar);
    Filtros->addWidget(btnExportar);
    Filtros->addStretch();
    Raiz->addWidget(FBarraFiltros);

    // Run list.
    FModelo = new TModeloRowSet(this);
    // Makes a formatter that shows a field's text unchanged. The field name is captured by value
    // because the returned function outlives this call.
    const auto Texto = [](const QString &ACampo) {
        return [ACampo](const TRowSet &S) { return S.AsString(ACampo); };
    };
    // Ten columns, 0 to 9, each with its field, its title and the function that makes the cell
    // text. Their order fixes the indices used for the widths further down.
    FModelo->DefinirColunas({
        {u"DT_INICIO"_s, u"Data/Hora Início"_s,
         [](const TRowSet &S) { return TLumivoUtil::FormatarDataHora(S.AsDateTime(u"DT_INICIO"_s)); }},
        {u"DT_FIM"_s, u"Data/Hora Fim"_s,
         [](const TRowSet &S) { return TLumivoUtil::FormatarDataHora(S.AsDateTime(u"DT_FIM"_s)); }},
        {u"TIPO_BACKUP"_s, u"Tipo"_s, Texto(u"TIPO_BACKUP"_s)},
        {u"STATUS"_s, u"Status"_s, Texto(u"STATUS"_s)},
        {u"QTD_ARQUIVOS"_s, u"Arquivos"_s,
         [](const TRowSet &S) { return TRelatorioHtml::Quantidade(S.AsInteger(u"QTD_ARQUIVOS"_s)); }},
        {u"TAMANHO_BYTES"_s, u"Original"_s,
         [](const TRowSet &S) { return TLumivoUtil::FormatarBytes(S.AsLargeInt(u"TAMANHO_BYTES"_s)); }},
        {u"TAMANHO_ZIP_BYTES"_s, u"ZIP"_s,
         [](const TRowSet &S) { return TLumivoUtil::FormatarBytes(S.AsLargeInt(u"TAMANHO_ZIP_BYTES"_s)); }},
        {u"DURACAO_SEGUNDOS"_s, u"Duração"_s,
         [](const TRowSet &S) { return TLumivoUtil::FormatarSegundos(S.AsInteger(u"DURACAO_SEGUNDOS"_s)); }},
        {u"DESTINOS_OK"_s, u"Destinos OK"_s, Texto(u"DESTINOS_OK"_s)},
        {u"DISPARADO_POR"_s, u"Disparado"_s, Texto(u"DISPARADO_POR"_s)},
    });
    // The colour depends only on STATUS, so the whole row is painted alike.
    FModelo->DefinirCorTexto([](const TRowSet &S, int) { return CorDoStatus(S.AsString(u"STATUS"_s)); });
    // Stripes follow the position in the list and not the run, so they still alternate after
    // filtering: rows 0, 2 and 4 are tinted, 1 and 3 are white.
    FModelo->DefinirCorFundo([](const TRowSet &, int ALinha) {
        return ALinha % 2 == 0 ? FundoDetalhe : TEstilo::Branco;
    });

    lvHistorico = new QTableView(this);
    lvHistorico->setObjectName(u"lvHistorico"_s);
    // The model goes in with its columns already defined, since the header calls below address
    // sections by index, up to 9.
    lvHistorico->setModel(FModelo);
    lvHistorico->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvHistorico->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvHistorico->setSelectionMode(QAbstractItemView::SingleSelection);
    lvHistorico->setShowGrid(true);
    lvHistorico->setWordWrap(false);
    lvHistorico->verticalHeader()->hide();
    lvHistorico->verticalHeader()->setDefaultSectionSize(24);
    lvHistorico->horizontalHeader()->setHighlightSections(false);
    lvHistorico->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The columns add up to the window's width: the last one takes what the
    // frame leaves, so no scroll bar appears at the default size.
    lvHistorico->horizontalHeader()->setSectionResizeMode(9, QHeaderView::Stretch);
    // "Disparado" (100) is the stretched last column.
    const int Larguras[] = {140, 140, 90, 100, 80, 90, 90, 80, 90};
    // The nine widths cover columns 0 to 8 and add up to 900, which leaves about 100 of the
    // 1000-pixel window for column 9.
    for (int I = 0; I < int(std::size(Larguras)); ++I)
        lvHistorico->setColumnWidth(I, Larguras[I]);
    Raiz->addWidget(lvHistorico, 1);

    // Detail panel.
    FPainelDetalhe = TVisual::Faixa(this, u"pnlDetalhe"_s, 160, FundoDetalhe);
    auto *Detalhe = new QVBoxLayout(FPainelDetalhe);
    Detalhe->setContentsMargins(20, 6, 20, 4);
    Detalhe->setSpacing(4);
    FTituloDetalhe = new QLabel(u"DETALHE DO REGISTRO"_s, FPainelDetalhe);
    FTituloDetalhe->setObjectName(u"lblTituloDetalhe"_s);
    mmoDetalhe = new QPlainTextEdit(FPainelDetalhe);
    mmoDetalhe->setObjectName(u"mmoDetalhe"_s);
    mmoDetalhe->setReadOnly(true);
    mmoDetalhe->setFixedHeight(130);
    mmoDetalhe->setFrameShape(QFrame::NoFrame);
    // QPlainTextEdit wraps at the widget's width by default, so long paths stay readable without
    // this bar. The vertical bar is always there because a run fills at least 20 lines, more than
    // the fixed height can show.
    mmoDetalhe->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mmoDetalhe->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Detalhe->addWidget(FTituloDetalhe);
    Detalhe->addWidget(mmoDetalhe);
    Detalhe->addStretch();
    Raiz->addWidget(FPainelDetalhe);
    // Sits between the detail and the footer. It starts hidden, and a hidden widget takes no room
    // in the layout.
    FPainelAnomalias = new TPainelAnomalias(this);
    Raiz->addWidget(FPainelAnomalias);

    // Footer.
    FRodape = TVisual::Faixa(this, u"pnlRodape"_s, 50, TEstilo::Fundo);
    auto *Rodape = new QHBoxLayout(FRodape);
    Rodape->setContentsMargins(20, 8, 20, 8);
    lblTotal = new QLabel(u"0 registro(s) encontrado(s)"_s, FRodape);
    lblTotal->setObjectName(u"lblTotal"_s);
    btnFechar = new QPushButton(u"Fechar"_s, FRodape);
    btnFechar->setObjectName(u"btnFechar"_s);
    btnFechar->setFixedSize(96, 34);
    Rodape->addWidget(lblTotal);
    Rodape->addStretch();
    Rodape->addWidget(btnFechar);
    Raiz->addWidget(FRodape);

    connect(btnFiltrar, &QPushButton::clicked, this, &TFrmHistorico::CarregarLista);
    connect(btnExportar, &QPushButton::clicked, this, &TFrmHistorico::ExportarHtml);
    connect(btnFechar, &QPushButton::clicked, this, &QWidget::close);
    // The selection model belongs to the model set above, and another setModel call would replace
    // it, so this connection has to come after setModel.
    connect(lvHistorico->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TFrmHistorico::LinhaSelecionada);
}

void TFrmHistorico::AplicarEstilo()
{
    // The general font is applied first; the calls after it set the widgets that differ.
    TEstilo::AplicarFonte(this);
    FTitulo->setFont(TEstilo::Fonte(14, true));
    FTituloDetalhe->setFont(TEstilo::Fonte(9, true));
    QFont Botao = TEstilo::Fonte(9, true);
    btnFiltrar->setFont(Botao);
    mmoDetalhe->setFont(FonteMonoespacada());

    const QString Fundo = TEstilo::Hex(TEstilo::Fundo);
    const QString Detalhe = TEstilo::Hex(FundoDetalhe);
    // The values go in as %1 window background, %2 lines and plain buttons, %3 dark text, %4 muted
    // text, %5 detail background and %6 green. One arg call fills them all, and a number used
    // twice, such as %5, is replaced in both places.
    setStyleSheet(
        u"#FrmHistorico, #pnlCabecalho, #pnlFiltros, #pnlRodape { background: %1; }"
        "#linCabecalho { background: %2; }"
        "#lblTitulo { color: %3; }"
        "#lblSubtitulo { color: %4; }"
        "#pnlDetalhe { background: %5; }"
        "#lblTituloDetalhe { color: %6; }"
        "#mmoDetalhe { background: %5; border: none; color: %3; }"
        "#btnFiltrar { background: %6; color: white; border: none; border-radius: 3px; }"
        "#btnFiltrar:pressed { background: #5E9E5E; }"
        "#btnExportar, #btnFechar { background: %2; color: %3; border: none; border-radius: 3px; }"
        "#btnExportar:pressed, #btnFechar:pressed { background: #C8C8C8; }"_s
            .arg(Fundo, TEstilo::Hex(TEstilo::Linha), TEstilo::Hex(TEstilo::TextoEscuro),
                 TEstilo::Hex(TEstilo::TextoApagado), Detalhe, TEstilo::Hex(TEstilo::Verde)));

    // The selected row stays marked when the list loses the focus.
    QPalette P = lvHistorico->palette();
    P.setColor(QPalette::Inactive, QPalette::Highlight, P.color(QPalette::Active, QPalette::Highlight));
    P.setColor(QPalette::Inactive, QPalette::HighlightedText,
               P.color(QPalette::Active, QPalette::HighlightedText));
    lvHistorico->setPalette(P);
}

void TFrmHistorico::Atualizar()
{
    CarregarLista();
}

// Reloads the list from the filters as they stand now. The period limits what is read from the
// database; the status is applied afterwards in memory, so FHistorico keeps the runs of every
// status.
void TFrmHistorico::CarregarLista()
{
    const int Dias = DiasDoPeriodo(cmbFiltroDias->currentIndex());
    const QString Status = cmbFiltroStatus->currentIndex() <= 0 ? QString() : cmbFiltroStatus->currentText();

    lvHistorico->setUpdatesEnabled(false);
    // List and counter are emptied before the read, so a failure shows an empty list and a count
    // of 0 instead of the previous runs.
    FModelo->Limpar();
    FTotalRegistros = 0;
    try {
        // Thrown inside the try so that a missing connection ends in the same handler as a failed
        // read.
        if (!DmBackup)
            throw EErroBanco(u"Banco de dados não conectado."_s);
        FHistorico = DmBackup->LerHistorico(Dias);
    } catch (const std::exception &E) {
        // The stored runs are dropped too, so the detail and the report cannot use a period that
        // the list no longer shows.
        FHistorico = TRowSet();
        // Painting has to be switched back on along this path as well, or the list would stay
        // frozen after the error.
        lvHistorico->setUpdatesEnabled(true);
        lblTotal->setText(u"%1 registro(s) encontrado(s)"_s.arg(FTotalRegistros));
        TCaixaMensagem::Erro(MensagemDaExcecao(E));
        return;
    }
    const TRowSet Listados = FiltrarPorStatus(FHistorico, Status);
    FModelo->Carregar(Listados);
    // Counts the filtered rows: with 40 runs in the period and 3 of them FALHA, that filter shows
    // 3 here while the report still gets 40.
    FTotalRegistros = Listados.RecordCount();
    lvHistorico->setUpdatesEnabled(true);
    lblTotal->setText(u"%1 registro(s) encontrado(s)"_s.arg(FTotalRegistros));
}

void TFrmHistorico::LinhaSelecionada()
{
    const QModelIndexList Linhas = lvHistorico->selectionModel()->selectedRows();
    // The signal also comes when a selection is cleared; the detail then keeps the run it was
    // showing.
    if (Linhas.isEmpty())
        return;
    // The row number counts rows of the filtered model and would point to another run in
    // FHistorico, so the run's ID is passed on. With the FALHA filter, list row 0 may be row 5
    // there.
    MostrarDetalhe(FModelo->Linha(Linhas.first().row()).AsInteger(u"ID"_s));
}

void TFrmHistorico::MostrarDetalhe(int AId)
{
    // The search moves the cursor of a copy. It stops on the run with this ID, or at Eof when
    // there is none, and the rest of the method depends on that position.
    TRowSet H = FHistorico;
    for (H.First(); !H.Eof(); H.Next()) {
        if (H.AsInteger(u"ID"_s) == AId)
            break;
    }
    // An ID that was not found becomes 0, which hides the strip.
    FPainelAnomalias->Mostrar(H.Eof() ? 0 : AId);
    if (H.Eof()) {
        mmoDetalhe->clear();
        return;
    }
    // Captures H by reference, so it formats the fields of the row where the search stopped.
    const auto Data = [&H](const QString &ACampo) { return TLumivoUtil::FormatarDataHora(H.AsDateTime(ACampo)); };
    QStringList L;
    // The labels are padded so that the colons line up in the monospaced font, except for the
    // longer last one.
    L << u"ID do Backup  : "_s + H.AsString(u"ID"_s)
      << u"Início        : "_s + Data(u"DT_INICIO"_s)
      << u"Fim           : "_s + Data(u"DT_FIM"_s)
      << u"Duração       : "_s + TLumivoUtil::FormatarSegundos(H.AsInteger(u"DURACAO_SEGUNDOS"_s))
      << u"Tipo          : "_s + H.AsString(u"TIPO_BACKUP"_s)
      << u"Status        : "_s + H.AsString(u"STATUS"_s)
      << u"Disparado por : "_s + H.AsString(u"DISPARADO_POR"_s)
      << QString()
      << u"Arquivos      : "_s + TRelatorioHtml::Quantidade(H.AsInteger(u"QTD_ARQUIVOS"_s))
      << u"Tamanho orig. : "_s + TLumivoUtil::FormatarBytes(H.AsLargeInt(u"TAMANHO_BYTES"_s))
      << u"Tamanho ZIP   : "_s + TLumivoUtil::FormatarBytes(H.AsLargeInt(u"TAMANHO_ZIP_BYTES"_s))
      << QString()
      << u"Destinos OK   : "_s + H.AsString(u"DESTINOS_OK"_s)
      << u"Destinos Falha: "_s + H.AsString(u"DESTINOS_FALHA"_s)
      << u"E-mail enviado: "_s + H.AsString(u"EMAIL_ENVIADO"_s)
      << QString()
      << u"Arquivo ZIP   : "_s + H.AsString(u"ARQUIVO_BACKUP"_s)
      << u"Arquivo GBak  : "_s + H.AsString(u"ARQUIVO_GBAK"_s)
      << u"Criptografado : "_s + TRelatorioHtml::Criptografado(H.AsString(u"CRIPTOGRAFADO"_s))
      << u"Restauração testada: "_s + TRelatorioHtml::RestauracaoTestada(H.AsString(u"RESTAURACAO_TESTADA"_s));
    const QString Erro = H.AsString(u"MENSAGEM_ERRO"_s);
    // The error block, set off by a blank line, appears only for a run that stored a message.
    if (!Erro.isEmpty())
        L << QString() << u"ERRO:"_s << Erro;
    mmoDetalhe->setPlainText(L.join(QLatin1Char('\n')));
}

void TFrmHistorico::ExportarHtml()
{
    const QString Proposto = TRelatorioHtml::NomeProposto(TRelogio::Agora().date());
    // After a successful export the dialog starts in that folder; before the first one only the
    // file name is proposed.
    const QString Inicial = FPastaRelatorio.isEmpty() ? Proposto : QDir(FPastaRelatorio).filePath(Proposto);
    const QString Escolhido = TDialogos::SalvarArquivo(this, u"Exportar Histórico"_s, Inicial,
                                                       u"Arquivo HTML|*.html"_s);
    // An empty name means the dialog was cancelled.
    if (Escolhido.isEmpty())
        return;
    // Made absolute once, so that writing, the remembered folder, the message and the file URL all
    // refer to the same place.
    const QString Caminho = QFileInfo(Escolhido).absoluteFilePath();
    try {
        TRelatorioHtml::Gravar(Caminho, TRelatorioHtml::Linhas(FHistorico, TRelogio::Agora()));
    } catch (const std::exception &E) {
        TCaixaMensagem::Erro(u"Não foi possível gravar o relatório:\r\n"_s + MensagemDaExcecao(E));
        return;
    }
    // Reached only after the file was written, so a failed attempt does not change the remembered
    // folder.
    FPastaRelatorio = QFileInfo(Caminho).absolutePath();
    TCaixaMensagem::Informacao(u"Relatório exportado com sucesso!\r\n"_s + QDir::toNativeSeparators(Caminho));
    TDialogos::AbrirComDesktop(QUrl::fromLocalFile(Caminho));
}

// Runs for btnFechar as well, which calls QWidget::close.
void TFrmHistorico::closeEvent(QCloseEvent *AEvento)
{
    // Closing only hides: filters, list and detail stay for the next opening.
    AEvento->ignore();
    hide();
}
