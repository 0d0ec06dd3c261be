#pragma once

#include "store/RowSet.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class TModeloRowSet;
class TPainelAnomalias;

// The history window: the runs of a period, filtered by status, the detail
// of the selected run and the HTML report of the period. Created once,
// hidden on close, refreshed by Atualizar with the filter choices in force.
class TFrmHistorico : public QWidget
{
    Q_OBJECT
public:
    explicit TFrmHistorico(QWidget *AParent = nullptr);
    ~TFrmHistorico() override;

    // Reloads the list with the current filter choices (the same as "Filtrar").
    void Atualizar();

    // Day count of each period choice, in the order of the list.
    static int DiasDoPeriodo(int AIndice);

protected:
    void closeEvent(QCloseEvent *AEvento) override;

private:
    void ConfigurarJanela();
    void AplicarEstilo();
    void CarregarLista();
    void MostrarDetalhe(int AId);
    void ExportarHtml();
    void LinhaSelecionada();

    QWidget *FCabecalho = nullptr;
    QWidget *FBarraFiltros = nullptr;
    QWidget *FPainelDetalhe = nullptr;
    QWidget *FRodape = nullptr;
    QLabel *FTitulo = nullptr;
    QLabel *FSubtitulo = nullptr;
    QLabel *FTituloDetalhe = nullptr;
    QComboBox *cmbFiltroStatus = nullptr;
    QComboBox *cmbFiltroDias = nullptr;
    QPushButton *btnFiltrar = nullptr;
    QPushButton *btnExportar = nullptr;
    QTableView *lvHistorico = nullptr;
    QPlainTextEdit *mmoDetalhe = nullptr;
    QLabel *lblTotal = nullptr;
    QPushButton *btnFechar = nullptr;
    TModeloRowSet *FModelo = nullptr;
    TPainelAnomalias *FPainelAnomalias = nullptr;   // findings of the selected run

    // The runs of the period at the last refresh, every status: the detail
    // and the report read this copy, never a set another window reloads.
    TRowSet FHistorico;
    int FTotalRegistros = 0;
    QString FPastaRelatorio;   // folder of the last report written
};
