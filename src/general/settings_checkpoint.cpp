/*
 * Captures both settings on construction and writes them back on destruction while m_active holds;
 * the plain constructor sets m_active only if EvaluationLimits reports idle, the Nested one in
 * every case.
 */
#include "general/settings_checkpoint.h"

#include "general/crypto_hash.h"
#include "general/run_budget.h"
#include "general/serialization/s_annotations.h"

SettingsCheckpoint::SettingsCheckpoint()
    : m_active(EvaluationLimits::instance().idle()),
      m_annotations(AnnotationHolder::isEnabled()),
      m_hashType(DefaultHashType::instance()) {}

SettingsCheckpoint::SettingsCheckpoint(Nested)
    : m_active(true), m_annotations(AnnotationHolder::isEnabled()), m_hashType(DefaultHashType::instance()) {}

SettingsCheckpoint::~SettingsCheckpoint() {
  if (!m_active) return;
  DefaultHashType::instance() = m_hashType;
  AnnotationHolder::enableAnnotations(m_annotations ? 1 : 0);
}
