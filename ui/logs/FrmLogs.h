#pragma once

#include <QColor>
#include <QWidget>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class TModeloRowSet;

// The logs window: the event log filtered by level and period, newest first,
// the selected entry in a detail box, and the removal of old entries.
// Created once, hidden on close, refreshed by Atualizar.
class TFrmLogs : public QWidget
{
    Q_OBJECT
public:
    explicit TFrmLogs(QWidget *AParent = nullptr);
    ~TFrmLogs() override;

    // Reloads the list with the current filter choices.
    void Atualizar();

    // Text colour of a row by its level word.
    static QColor CorDoNivel(const QString &ANivel);
    // Days each period item stands for (list and deletion alike).
    static int DiasDoPeriodo(int AIndice);

protected:
    void closeEvent(QCloseEvent *AEvento) override;

private slots:
    void btnFiltrarClick();
    void btnAtualizarClick();
    void btnLimparClick();
    void btnFecharClick();

private:
    void ConfigurarJanela();
    void AplicarEstilo();
    void CarregarLista();
    void MostrarDetalhe(int ALinha);

    QComboBox *cmbFiltroNivel = nullptr;
    QComboBox *cmbFiltroDias = nullptr;
    QPushButton *btnFiltrar = nullptr;
    QPushButton *btnAtualizar = nullptr;
    QPushButton *btnLimpar = nullptr;
    QPushButton *btnFechar = nullptr;
    QTableView *lvLogs = nullptr;
    TModeloRowSet *FModelo = nullptr;
    QPlainTextEdit *mmoDetalhe = nullptr;
    QLabel *lblContador = nullptr;
    QWidget *pnlCabecalho = nullptr;
    QWidget *pnlFiltros = nullptr;
    QWidget *pnlDetalhe = nullptr;
    QWidget *pnlRodape = nullptr;
    QLabel *lblTitulo = nullptr;
    QLabel *lblSubtitulo = nullptr;
    QLabel *lblDetalheTitulo = nullptr;
};
