CREATE TABLE IF NOT EXISTS `PREFIX_vrk_price_tag` (
  `id_specific_price` INT UNSIGNED NOT NULL,
  `campaign` VARCHAR(255) NULL,
  `client_key` VARCHAR(64) NULL,
  `promo_doc` TEXT NULL,
  PRIMARY KEY (`id_specific_price`),
  UNIQUE KEY `client_key` (`client_key`),
  KEY `campaign` (`campaign`(64))
) ENGINE=ENGINE_TYPE DEFAULT CHARSET=utf8mb4;
