/*
 * Edits the source folders of each ERP group: the list picks a group, and the grid, the box and
 * the filter show its contents. Groups are read from the store on first visit and then kept as
 * working copies in FEdicoes, keyed by group id. FIdGrupoNaTela tells whose data the controls
 * hold, with 0 for none. Changing group, validating and saving all begin with GuardarGrupoNaTela,
 * which copies the controls into that map. Nothing reaches the store before GravarPastas, and
 * PreencherGrupos drops the working copies and starts again.
 */
#include "ui/configuracoes/PaginaPastas.h"

#include "engine/arquivos/ListagemArquivos.h"
#include "store/DmBackup.h"
#include "ui/comum/CaixaMensagem.h"
#include "ui/comum/Dialogos.h"
#include "ui/comum/Visual.h"
#include "util/ErroLumivo.h"

#include <QBrush>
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
// Shown for a group that has no stored folder yet; a group with folders shows the filter of its
// first one.
const QString FiltroInicial = u"*.xml;*.pdf"_s;
constexpr int LarguraGrupos = 220;
constexpr int AlturaItemGrupo = 20;
constexpr int LarguraGrade = 460;
constexpr int AlturaGrade = 280;
constexpr int AlturaCabecalhoGrade = 24;
// Must match the size of that column, or ValidarFiltros would let through paths that the store
// cannot keep.
constexpr int KTamanhoCaminho = 500; // TB_PASTAS.CAMINHO
} // namespace

TPaginaPastas::TPaginaPastas(QWidget *AParent) : TPaginaConfiguracao(AParent)
{
    using namespace TVisual;
    Fundo(this, TEstilo::Branco);

    lbxGrupos = new QListWidget(this);
    lbxGrupos->setObjectName(u"lbxGrupos"_s);
    lbxGrupos->setFixedWidth(LarguraGrupos);
    lbxGrupos->setUniformItemSizes(true);
    lbxGrupos->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Fires for the mouse, the keyboard and setCurrentRow alike; ValidarFiltros relies on the last
    // to bring up a group.
    connect(lbxGrupos, &QListWidget::currentRowChanged, this, &TPaginaPastas::lbxGruposClick);
    // Reports the check box being toggled, and also any other change to an item, such as its
    // colour.
    connect(lbxGrupos, &QListWidget::itemChanged, this, &TPaginaPastas::AtualizarItemGrupo);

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
    edtPastaFiltro->setMaxLength(200); // FILTRO_EXTENSAO
    connect(edtPastaFiltro, &QLineEdit::editingFinished, this, &TPaginaPastas::edtPastaFiltroExit);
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
    Direita->addWidget(Dica(u"Ex: *.xml;*.pdf ou xml, pdf  (vazio = todos os arquivos)"_s, this));
    Direita->addStretch(1);

    auto *Colunas = new QHBoxLayout(this);
    // 20 + 220 + 12 + 460 + 8: the page area of the window is 720 wide.
    Colunas->setContentsMargins(20, 16, 8, 16);
    Colunas->setSpacing(12);
    Colunas->addLayout(Esquerda);
    Colunas->addLayout(Direita, 1);
}

TPaginaPastas::~TPaginaPastas() = default;

QString TPaginaPastas::Titulo() const
{
    return u"Pastas do ERP"_s;
}

QString TPaginaPastas::Subtitulo() const
{
    return u"Selecione as pastas do ERP que serão incluídas no backup"_s;
}

void TPaginaPastas::ConfigurarGradePastas()
{
    grdPastas->setColumnCount(1);
    // One blank line is there from the start. MostrarGrupo and btnDelPastaClick also keep at least
    // one, so there is a cell to type in.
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

// A cell of a QTableWidget has no item until one is set, so a missing item reads as empty text.
QString TPaginaPastas::TextoLinha(int ALinha) const
{
    const QTableWidgetItem *Item = grdPastas->item(ALinha, 0);
    return Item ? Item->text() : QString();
}

// Reuses the cell's item where there is one; a new item passes into the ownership of the table.
void TPaginaPastas::DefinirTextoLinha(int ALinha, const QString &ATexto)
{
    if (QTableWidgetItem *Item = grdPastas->item(ALinha, 0))
        Item->setText(ATexto);
    else
        grdPastas->setItem(ALinha, 0, new QTableWidgetItem(ATexto));
}

// Blank lines are skipped and outer spaces removed, while order and repeated paths stay. Lines
// "C:\A", "" and " C:\B " give "C:\A" and "C:\B".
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

// Text in an open cell editor is not yet in the item. Without this step, reading or moving lines
// would miss what was typed last, so the three buttons and GuardarGrupoNaTela call it first. The
// current cell is put back afterwards.
void TPaginaPastas::ConfirmarEdicao()
{
    // Moving the current cell away hands an open editor's text to its cell.
    const QModelIndex Atual = grdPastas->currentIndex();
    grdPastas->setCurrentIndex(QModelIndex());
    grdPastas->setCurrentIndex(Atual);
}

// Gives 0 when no row is current, the same value that FIdGrupoNaTela uses for no group.
int TPaginaPastas::IdGrupoSelecionado() const
{
    const QListWidgetItem *Item = lbxGrupos->currentItem();
    return Item ? Item->data(Qt::UserRole).toInt() : 0;
}

// Setting the colour or tooltip raises itemChanged again and so re-enters this method. It ends
// because Qt stays silent when a role receives the value it already has. Both values must
// therefore depend on nothing but the check state.
void TPaginaPastas::AtualizarItemGrupo(QListWidgetItem *AItem)
{
    const bool Ativo = AItem->checkState() == Qt::Checked;
    AItem->setForeground(Ativo ? QBrush() : QBrush(QColor(0x90, 0x90, 0x90)));
    AItem->setToolTip(Ativo ? QString()
                            : u"Grupo desativado: as pastas deste grupo não entram no backup."_s);
}

TPaginaPastas::TEdicaoGrupo TPaginaPastas::GrupoGravado(int AIdGrupo)
{
    TEdicaoGrupo G;
    G.Filtro = FiltroInicial;
    TRowSet Pastas = DmBackup->LerPastasPorGrupo(AIdGrupo);
    // The list is empty only at the first row, since each pass ends by adding a path. With rows A
    // (S, *.xml) and B (N, *.pdf) the result is both folders, subfolders on and filter *.xml, and
    // saving the group writes those options to both rows. An empty stored filter replaces the
    // initial one and stays empty.
    for (Pastas.First(); !Pastas.Eof(); Pastas.Next()) {
        if (G.Pastas.isEmpty()) {
            // The group's options are edited once: the first folder's values.
            G.Subpastas = Pastas.AsFlag(u"INCLUIR_SUBPASTAS"_s);
            G.Filtro = Pastas.AsString(u"FILTRO_EXTENSAO"_s);
        }
        G.Pastas << Pastas.AsString(u"CAMINHO"_s);
    }
    return G;
}

void TPaginaPastas::PreencherGrupos()
{
    MarcarCarregada();
    FEdicoes.clear();
    // Has to be reset before the first group is shown: otherwise lbxGruposClick would store the
    // old controls as an edit of the previous group.
    FIdGrupoNaTela = 0;
    // Clearing and filling the list would fire both handlers at half-built states. With signals
    // blocked, AtualizarItemGrupo and lbxGruposClick are called by hand where they are needed.
    const QSignalBlocker Bloqueio(lbxGrupos);
    lbxGrupos->clear();
    try {
        DmBackup->CarregarGruposPasta();
        TRowSet &Grupos = DmBackup->cdsGruposPasta;
        for (Grupos.First(); !Grupos.Eof(); Grupos.Next()) {
            auto *Item = new QListWidgetItem(Grupos.AsString(u"NOME"_s), lbxGrupos);
            // The id travels with the item and is the key that links a list row to FEdicoes and to
            // the group records.
            Item->setData(Qt::UserRole, Grupos.AsInteger(u"ID"_s));
            Item->setFlags(Item->flags() | Qt::ItemIsUserCheckable);
            Item->setCheckState(Grupos.AsFlag(u"ATIVO"_s) ? Qt::Checked : Qt::Unchecked);
            Item->setSizeHint(QSize(0, AlturaItemGrupo));
            AtualizarItemGrupo(Item);
        }
    } catch (const std::exception &E) {
        TCaixaMensagem::Erro(u"Erro ao carregar os grupos de pastas:\r\n"_s + MensagemDaExcecao(E));
    }
    // Also reached when the load fails before the first item. A failure later in the loop keeps
    // the items added so far, and the page goes on with them.
    if (lbxGrupos->count() == 0) {
        // No group: nothing is shown or saved for any group.
        MostrarGrupo({{}, false, FiltroInicial});
        return;
    }
    // Selecting the row raises no signal here, so the group is loaded by the direct call below.
    lbxGrupos->setCurrentRow(0);
    lbxGruposClick(0);
}

void TPaginaPastas::GuardarGrupoNaTela()
{
    ConfirmarEdicao();
    if (FIdGrupoNaTela == 0)
        return;
    FEdicoes[FIdGrupoNaTela] = {PastasDaGrade(), chkPastaSubpastas->isChecked(), edtPastaFiltro->text().trimmed()};
}

void TPaginaPastas::MostrarGrupo(const TEdicaoGrupo &AGrupo)
{
    // The old items go first, so no earlier path remains in the cells. No folders give one blank
    // row, three folders give three rows.
    grdPastas->clearContents();
    grdPastas->setRowCount(qMax(1, int(AGrupo.Pastas.size())));
    for (int I = 0; I < AGrupo.Pastas.size(); ++I)
        DefinirTextoLinha(I, AGrupo.Pastas.at(I));
    chkPastaSubpastas->setChecked(AGrupo.Subpastas);
    edtPastaFiltro->setText(AGrupo.Filtro);
    // Gives the browse and remove buttons a current line to work on.
    grdPastas->setCurrentCell(0, 0);
}

void TPaginaPastas::lbxGruposClick(int ALinha)
{
    // Row -1, sent when the list has no current row, finds no item and is ignored.
    const QListWidgetItem *Item = lbxGrupos->item(ALinha);
    if (!Item)
        return;
    // Must run while FIdGrupoNaTela still names the group being left, since that id is the key of
    // the copy.
    GuardarGrupoNaTela();
    const int Id = Item->data(Qt::UserRole).toInt();
    // Zero during the load, and set to the new id only after the controls are filled. If the load
    // throws, the page belongs to no group.
    FIdGrupoNaTela = 0;
    try {
        // Only the first visit reads the store; later visits show the working copy with its
        // unsaved changes. The right side of the assignment is evaluated before the map entry is
        // created, so a failed read leaves no empty entry behind to be saved.
        if (!FEdicoes.contains(Id))
            FEdicoes[Id] = GrupoGravado(Id);
    } catch (const std::exception &E) {
        TCaixaMensagem::Erro(u"Erro ao carregar as pastas do grupo:\r\n"_s + MensagemDaExcecao(E));
        MostrarGrupo({{}, false, FiltroInicial});
        return;
    }
    MostrarGrupo(FEdicoes.value(Id));
    FIdGrupoNaTela = Id;
}

// Runs on Enter or when the field loses focus. Setting the text from code does not raise
// editingFinished, so the handler does not call itself.
void TPaginaPastas::edtPastaFiltroExit()
{
    try {
        edtPastaFiltro->setText(TListagemArquivos::NormalizarFiltro(edtPastaFiltro->text()));
    } catch (const EErroArquivo &) {
        // Left as typed: the validation before saving names the piece.
    }
}

void TPaginaPastas::btnAddPastaClick()
{
    ConfirmarEdicao();
    // The old count is the index of the new line: three lines use 0 to 2, so the new one is 3. If
    // it stays blank, PastasDaGrade skips it.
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
    // The only remaining line is emptied instead of removed, so the grid keeps a place to type.
    if (Total >= 2)
        grdPastas->setRowCount(Total - 1);
    else
        DefinirTextoLinha(0, QString());
}

bool TPaginaPastas::ValidarFiltros(QString *AMensagem, QWidget **AFoco)
{
    // Brings the group on screen into the map, so the loop also sees its latest text. Groups not
    // opened since the page was filled have no entry and are not checked.
    GuardarGrupoNaTela();
    for (auto It = FEdicoes.cbegin(); It != FEdicoes.cend(); ++It) {
        // The filter is stored only in folder rows, so a group without folders has nowhere to keep
        // it.
        if (It->Pastas.isEmpty())
            continue;
        // The filter goes into every folder row of the group; it must read
        // as the listing of a run reads it.
        QString Invalido;
        QString Mensagem;
        QWidget *Foco = edtPastaFiltro;
        try {
            // The returned patterns are not used; what matters is whether the call throws, and the
            // piece it puts into Invalido for the message.
            TListagemArquivos::PadroesDoFiltro(It->Filtro, &Invalido);
        } catch (const EErroArquivo &) {
            Mensagem = u"Filtro inválido na pasta %1: %2"_s.arg(It->Pastas.first(), Invalido);
        }
        // A path the store cannot keep would fail the whole save.
        for (const QString &Caminho : It->Pastas) {
            // Once a message exists the remaining paths are passed over, so a filter error comes
            // before a path error and the first bad path is the one named. A path of 500
            // characters passes, one of 501 does not.
            if (!Mensagem.isEmpty() || (TDmBackup::TextoArmazenavel(Caminho) == Caminho && Caminho.size() <= KTamanhoCaminho))
                continue;
            Foco = grdPastas;
            Mensagem = u"O campo \"Caminho da Pasta\" não pode ser gravado (caracteres não aceitos ou mais de %1 "
                           "caracteres): %2"_s.arg(KTamanhoCaminho).arg(Caminho);
        }
        if (Mensagem.isEmpty())
            continue;
        if (AMensagem)
            *AMensagem = Mensagem;
        // The offending group is shown (which may add to FEdicoes).
        const int Id = It.key();
        for (int I = 0; I < lbxGrupos->count(); ++I) {
            if (lbxGrupos->item(I)->data(Qt::UserRole).toInt() == Id) {
                // Moves the page through lbxGruposClick, which can change the map being walked;
                // that is why the id was copied first and the iterator is not used again. If the
                // group is already current, no signal fires and the controls stay as they are.
                lbxGrupos->setCurrentRow(I);
                break;
            }
        }
        // Either output pointer may be null when the caller does not want that answer.
        if (AFoco)
            *AFoco = Foco;
        return false;
    }
    return true;
}

QList<TPastaOrigem> TPaginaPastas::PastasAtivas() const
{
    QList<TPastaOrigem> R;
    const auto Juntar = [&R](const TEdicaoGrupo &AGrupo) {
        for (const QString &P : AGrupo.Pastas)
            R.append({P, AGrupo.Subpastas});
    };
    // With no group listed there are no edits to consult, so the stored groups and their stored
    // active flag are used.
    if (lbxGrupos->count() == 0) {
        TRowSet Grupos = DmBackup->LerGruposPasta();
        for (Grupos.First(); !Grupos.Eof(); Grupos.Next()) {
            if (Grupos.AsFlag(u"ATIVO"_s))
                Juntar(GrupoGravado(Grupos.AsInteger(u"ID"_s)));
        }
        return R;
    }
    for (int I = 0; I < lbxGrupos->count(); ++I) {
        const QListWidgetItem *Item = lbxGrupos->item(I);
        // The box on screen decides, not the stored flag, so a change not yet saved already
        // counts.
        if (Item->checkState() != Qt::Checked)
            continue;
        const int Id = Item->data(Qt::UserRole).toInt();
        // The map is updated only on leaving a group, validating or saving, so the visible group
        // is read from the controls. The filter is left empty because Juntar takes just the paths
        // and the subfolder option.
        if (Id == FIdGrupoNaTela)
            Juntar({PastasDaGrade(), chkPastaSubpastas->isChecked(), QString()});
        else
            Juntar(FEdicoes.contains(Id) ? FEdicoes.value(Id) : GrupoGravado(Id));
    }
    return R;
}

void TPaginaPastas::ColetarValidacao(TDadosValidacao &ADados) const
{
    // Appends rather than assigns, so folders already in the list stay.
    ADados.PastasOrigem << PastasAtivas();
}

// Has no handler of its own, so exceptions from the filter or the store reach the caller. Each
// group is saved separately inside the loop, and the groups before a failure have already been
// through SalvarPastas.
void TPaginaPastas::GravarPastas()
{
    GuardarGrupoNaTela();
    for (auto It = FEdicoes.cbegin(); It != FEdicoes.cend(); ++It) {
        const QString Subpastas = It->Subpastas ? u"S"_s : u"N"_s;
        const QString Filtro = TListagemArquivos::NormalizarFiltro(It->Filtro);
        DmBackup->CarregarPastasPorGrupo(It.key());
        TRowSet &Linhas = DmBackup->cdsPastas;
        // A group is rewritten whole: its loaded rows are cleared and one row is added per folder,
        // each repeating the group's subfolder option and filter.
        Linhas.EmptyDataSet();
        for (const QString &Caminho : It->Pastas) {
            Linhas.Append();
            Linhas.SetValor(u"ID_GRUPO"_s, It.key());
            Linhas.SetValor(u"CAMINHO"_s, Caminho);
            Linhas.SetValor(u"INCLUIR_SUBPASTAS"_s, Subpastas);
            Linhas.SetValor(u"FILTRO_EXTENSAO"_s, Filtro);
            // Folder rows are written as active in every case; switching off happens on the group
            // record further down.
            Linhas.SetValor(u"ATIVO"_s, u"S"_s);
            Linhas.Post();
        }
        DmBackup->SalvarPastas();
    }
    if (lbxGrupos->count() == 0)
        return;
    // The "Ativo" box of each group, written only where it changed.
    TRowSet &Grupos = DmBackup->cdsGruposPasta;
    // States keyed by id, so the loop over the records does not depend on the order of the list.
    QMap<int, QString> Estados;
    for (int I = 0; I < lbxGrupos->count(); ++I) {
        const QListWidgetItem *Item = lbxGrupos->item(I);
        Estados[Item->data(Qt::UserRole).toInt()] = Item->checkState() == Qt::Checked ? u"S"_s : u"N"_s;
    }
    for (Grupos.First(); !Grupos.Eof(); Grupos.Next()) {
        // A record whose id is not in the list yields empty text and is left untouched.
        const QString Ativo = Estados.value(Grupos.AsInteger(u"ID"_s));
        if (!Ativo.isEmpty() && Grupos.AsString(u"ATIVO"_s) != Ativo) {
            Grupos.Edit();
            Grupos.SetValor(u"ATIVO"_s, Ativo);
            Grupos.Post();
        }
    }
    // Called once after all groups have been compared, even if none of them changed.
    DmBackup->SalvarGruposPasta();
}
