#pragma once

#include "components/page.h"
#include "model/cloud_repository.h"

#include <QWidget>

#include <cstdint>

class QLabel;
class QScrollArea;

// Everything the program shows about one snapshot: its time, restic's
// statistics and every backed-up path. It only reads the snapshot; the page
// stack around it shows the short id as the title.
class BackupDetailsPage : public Page {
    Q_OBJECT
public:
    explicit BackupDetailsPage(const BackupSnapshot& snapshot, QWidget* parent = nullptr);

    const BackupSnapshot& snapshot() const { return m_snapshot; }
    QScrollArea* scrollArea() const { return m_scroll; }
    // The files card's lines in order: the paths, or "No files found.".
    QList<QLabel*> fileLabels() const { return m_fileLabels; }

private:
    QWidget* buildTimeCard();
    QWidget* buildSummaryCard();
    QWidget* buildFilesCard();
    QLabel* _buildSummaryRow(const QString& label, int64_t value, QWidget* parent);

    BackupSnapshot m_snapshot;
    QScrollArea* m_scroll = nullptr;
    QList<QLabel*> m_fileLabels;
};
