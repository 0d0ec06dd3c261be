#include "ui/configuracoes/PaginaPastas.h"

#include "engine/arquivos/ListagemArquivos.h"
#include "store/DmBackup.h"
#include "ui/comum/CaixaMensagem.h"
#include "ui/comum/Dialogos.h"
#include "ui/comum/Visual.h"
#include "util/ErroLumivo.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {
const QString FiltroInicial = u"*.xml;*.pdf"_s;
constexpr int LarguraGrupos = 220;
constexpr int AlturaItemGrupo = 20;
constexpr int LarguraGrade = 460;
constexpr int AlturaGrade = 280;
constexpr int AlturaCabecalhoGrade = 24;
} // namespace

TPaginaPastas::TPaginaPastas(QWidget *AParent) : QWidget(AParent)
{
    using namespace TVisual;
    Fundo(this, TEstilo::Branco);

    lbxGrupos = new QListWidget(this);
    lbxGrupos->setObjectName(u"lbxGrupos"_s);
    lbxGrupos->setFixedWidth(LarguraGrupos);
    lbxGrupos->setUniformItemSizes(true);
    lbxGrupos->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(lbxGrupos, &QListWidget::currentRowChanged, this, &TPaginaPastas::lbxGruposClick);

    auto *Esquerda = new QVBoxLayout;
    Esquerda->addWidget(TituloSecao(u"GRUPOS"_s, this));
    Esquerda->addWidget(lbxGrupos, 1);

    grdPastas = new QTableWidget(this);
    grdPastas->setObjectName(u"grdPastas"_s);
    ConfigurarGradePastas();

    btnAddPasta = BotaoPrimario(u"+ Linha"_s, this);
    btnAddPasta->setObjectName(u"btnAddPasta"_s);
    btnBrowsePasta = BotaoSecundario(u"Procurar pasta..."_s, this);
    btnBrowsePasta->setObjectName(u"btnBrowsePasta"_s);
    btnDelPasta = BotaoSecundario(u"Remover"_s, this);
    btnDelPasta->setObjectName(u"btnDelPasta"_s);
    connect(btnAddPasta, &QPushButton::clicked, this, &TPaginaPastas::btnAddPastaClick);
    connect(btnBrowsePasta, &QPushButton::clicked, this, &TPaginaPastas::btnBrowsePastaClick);
    connect(btnDelPasta, &QPushButton::clicked, this, &TPaginaPastas::btnDelPastaClick);
    auto *Botoes = new QHBoxLayout;
    Botoes->addWidget(btnAddPasta);
    Botoes->addWidget(btnBrowsePasta);
    Botoes->addWidget(btnDelPasta);
    Botoes->addStretch(1);

    chkPastaSubpastas = new QCheckBox(u"Incluir subpastas automaticamente"_s, this);
    chkPastaSubpastas->setObjectName(u"chkPastaSubpastas"_s);

    edtPastaFiltro = new QLineEdit(FiltroInicial, this);
    edtPastaFiltro->setObjectName(u"edtPastaFiltro"_s);
    auto *LinhaFiltro = new QHBoxLayout;
    LinhaFiltro->addWidget(Rotulo(u"Filtro de extensões:"_s, this));
    LinhaFiltro->addWidget(edtPastaFiltro, 1);

    auto *Direita = new QVBoxLayout;
    Direita->addWidget(TituloSecao(u"PASTAS DO GRUPO"_s, this));
    Direita->addWidget(grdPastas);
    Direita->addLayout(Botoes);
    Direita->addSpacing(6);
    Direita->addWidget(chkPastaSubpastas);
    Direita->addLayout(LinhaFiltro);
    Direita->addWidget(Dica(u"Ex: *.xml;*.pdf  (vazio = todos os arquivos)"_s, this));
    Direita->addStretch(1);

    auto *Colunas = new QHBoxLayout(this);
    // 20 + 220 + 12 + 460 + 8: the page area of the window is 720 wide.
    Colunas->setContentsMargins(20, 16, 8, 16);
    Colunas->setSpacing(12);
    Colunas->addLayout(Esquerda);
    Colunas->addLayout(Direita, 1);
}

TPaginaPastas::~TPaginaPastas() = default;

void TPaginaPastas::ConfigurarGradePastas()
{
    grdPastas->setColumnCount(1);
    grdPastas->setRowCount(1);
    grdPastas->setHorizontalHeaderLabels({u"Caminho da Pasta"_s});
    grdPastas->horizontalHeader()->setFixedHeight(AlturaCabecalhoGrade);
    grdPastas->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    grdPastas->horizontalHeader()->setStretchLastSection(true);
    grdPastas->verticalHeader()->hide();
    grdPastas->verticalHeader()->setDefaultSectionSize(AlturaCabecalhoGrade);
    grdPastas->setFixedSize(LarguraGrade, AlturaGrade);
    grdPastas->setSelectionMode(QAbstractItemView::SingleSelection);
    grdPastas->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Typing, F2 or a double click edit the cell in place.
    grdPastas->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked
                               | QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
}

QString TPaginaPastas::TextoLinha(int ALinha) const
{
    const QTableWidgetItem *Item = grdPastas->item(ALinha, 0);
    return Item ? Item->text() : QString();
}

void TPaginaPastas::DefinirTextoLinha(int ALinha, const QString &ATexto)
{
    if (QTableWidgetItem *Item = grdPastas->item(ALinha, 0))
        Item->setText(ATexto);
    else
        grdPastas->setItem(ALinha, 0, new QTableWidgetItem(ATexto));
}

QStringList TPaginaPastas::PastasDaGrade() const
{
    QStringList Pastas;
    for (int I = 0; I < grdPastas->rowCount(); ++I) {
        const QString Caminho = TextoLinha(I).trimmed();
        if (!Caminho.isEmpty())
            Pastas << Caminho;
    }
    return Pastas;
}

void TPaginaPastas::ConfirmarEdicao()
{
    // Moving the current cell away hands an open editor's text to its cell.
    const QModelIndex Atual = grdPastas->currentIndex();
    grdPastas->setCurrentIndex(QModelIndex());
    grdPastas->setCurrentIndex(Atual);
}

int TPaginaPastas::IdGrupoSelecionado() const
{
    const QListWidgetItem *Item = lbxGrupos->currentItem();
    return Item ? Item->data(Qt::UserRole).toInt() : 0;
}

void TPaginaPastas::PreencherGrupos()
{
    const QSignalBlocker Bloqueio(lbxGrupos);
    lbxGrupos->clear();
    try {
        DmBackup->CarregarGruposPasta();
        TRowSet &Grupos = DmBackup->cdsGruposPasta;
        for (Grupos.First(); !Grupos.Eof(); Grupos.Next()) {
            auto *Item = new QListWidgetItem(Grupos.AsString(u"NOME"_s), lbxGrupos);
            Item->setData(Qt::UserRole, Grupos.AsInteger(u"ID"_s));
            Item->setSizeHint(QSize(0, AlturaItemGrupo));
        }
    } catch (const std::exception &E) {
        TCaixaMensagem::Erro(u"Erro ao carregar os grupos de pastas:\r\n"_s + MensagemDaExcecao(E));
    }
    if (lbxGrupos->count() == 0) {
        // No group: nothing is shown or saved for any group.
        grdPastas->clearContents();
        grdPastas->setRowCount(1);
        return;
    }
    lbxGrupos->setCurrentRow(0);
    lbxGruposClick(0);
}

void TPaginaPastas::lbxGruposClick(int ALinha)
{
    const QListWidgetItem *Item = lbxGrupos->item(ALinha);
    if (!Item)
        return;
    grdPastas->clearContents();
    grdPastas->setRowCount(1);
    try {
        DmBackup->CarregarPastasPorGrupo(Item->data(Qt::UserRole).toInt());
        TRowSet &Pastas = DmBackup->cdsPastas;
        int Linha = 0;
        for (Pastas.First(); !Pastas.Eof(); Pastas.Next(), ++Linha) {
            if (Linha >= grdPastas->rowCount())
                grdPastas->setRowCount(Linha + 1);
            DefinirTextoLinha(Linha, Pastas.AsString(u"CAMINHO"_s));
            if (Linha == 0) {
                // The group's options are edited once: the first folder's values.
                chkPastaSubpastas->setChecked(Pastas.AsFlag(u"INCLUIR_SUBPASTAS"_s));
                edtPastaFiltro->setText(Pastas.AsString(u"FILTRO_EXTENSAO"_s));
            }
        }
    } catch (const std::exception &E) {
        TCaixaMensagem::Erro(u"Erro ao carregar as pastas do grupo:\r\n"_s + MensagemDaExcecao(E));
    }
    grdPastas->setCurrentCell(0, 0);
}

void TPaginaPastas::btnAddPastaClick()
{
    ConfirmarEdicao();
    const int Nova = grdPastas->rowCount();
    grdPastas->setRowCount(Nova + 1);
    DefinirTextoLinha(Nova, QString());
    grdPastas->setCurrentCell(Nova, 0);
    grdPastas->setFocus();
}

void TPaginaPastas::btnBrowsePastaClick()
{
    ConfirmarEdicao();
    const int Linha = qMax(grdPastas->currentRow(), 0);
    const QString Caminho = TDialogos::EscolherPasta(this, u"Selecionar pasta do ERP"_s, TextoLinha(Linha));
    if (Caminho.isEmpty())
        return;
    if (Linha >= grdPastas->rowCount())
        grdPastas->setRowCount(Linha + 1);
    DefinirTextoLinha(Linha, Caminho);
}

void TPaginaPastas::btnDelPastaClick()
{
    ConfirmarEdicao();
    const int Linha = grdPastas->currentRow();
    const int Total = grdPastas->rowCount();
    if (Linha < 0 || Linha >= Total)
        return;
    for (int I = Linha; I < Total - 1; ++I)
        DefinirTextoLinha(I, TextoLinha(I + 1));
    if (Total >= 2)
        grdPastas->setRowCount(Total - 1);
    else
        DefinirTextoLinha(0, QString());
}

bool TPaginaPastas::ValidarFiltros(QString *AMensagem, QWidget **AFoco)
{
    ConfirmarEdicao();
    const QStringList Pastas = PastasDaGrade();
    if (IdGrupoSelecionado() == 0 || Pastas.isEmpty())
        return true;
    // The filter goes into every folder row of the group; each piece must be
    // a pattern the listing of a run accepts.
    const QStringList Pedacos = edtPastaFiltro->text().trimmed().split(QLatin1Char(';'));
    for (const QString &Pedaco : Pedacos) {
        const QString Padrao = Pedaco.trimmed();
        if (Padrao.isEmpty())
            continue;
        try {
            TListagemArquivos::Casa(u"arquivo"_s, Padrao);
        } catch (const EErroArquivo &) {
            if (AMensagem)
                *AMensagem = u"Filtro inválido na pasta %1: %2"_s.arg(Pastas.first(), Padrao);
            if (AFoco)
                *AFoco = edtPastaFiltro;
            return false;
        }
    }
    return true;
}

void TPaginaPastas::GravarPastas()
{
    ConfirmarEdicao();
    const int IdGrupo = IdGrupoSelecionado();
    if (IdGrupo == 0)
        return;
    const QStringList Pastas = PastasDaGrade();
    const QString Subpastas = chkPastaSubpastas->isChecked() ? u"S"_s : u"N"_s;
    const QString Filtro = edtPastaFiltro->text().trimmed();
    DmBackup->CarregarPastasPorGrupo(IdGrupo);
    TRowSet &Linhas = DmBackup->cdsPastas;
    Linhas.EmptyDataSet();
    for (const QString &Caminho : Pastas) {
        Linhas.Append();
        Linhas.SetValor(u"ID_GRUPO"_s, IdGrupo);
        Linhas.SetValor(u"CAMINHO"_s, Caminho);
        Linhas.SetValor(u"INCLUIR_SUBPASTAS"_s, Subpastas);
        Linhas.SetValor(u"FILTRO_EXTENSAO"_s, Filtro);
        Linhas.SetValor(u"ATIVO"_s, u"S"_s);
        Linhas.Post();
    }
    DmBackup->SalvarPastas();
}
